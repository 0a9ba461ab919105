#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/util/result.hpp"

namespace md::win32 {

// The environment block CreateProcessW takes for a child, with `caller` (ProcessSpec's
// variables) set in it; empty when the child is to inherit ours unchanged.
//
// Elevated (IsUserAnAdmin, as for the rest of the program; under Wine always so), the
// block is clean_environment's: the machine's variables as Windows defines them
// (CreateEnvironmentBlock without a token, from userenv.dll loaded out of the system
// folder), the account's folders, TEMP and TMP in admin_temp_folder and `caller`. Nothing
// of the user's environment, which any unelevated process of the user can set in
// HKCU\Environment, reaches a program running with administrator rights. When userenv.dll
// or the temporary folder is not to be had, the start fails with the reason: the
// machine's variables read by other means would only be a guess at what Windows gives.
//
// Not elevated (the tests on Windows without administrator rights), the child has our
// environment with `caller` set on top: it runs with no more rights than we have.
Result<std::wstring> child_environment_block(const std::vector<std::pair<std::string, std::string>>& caller);

// "<ProgramData>\Morrowdesk\Temp", made when missing and, like its parent, owned by the
// administrators with a protected DACL that grants only the system and the
// administrators: one a user made beforehand is taken back, and one that is a link
// (reparse point) is refused.
Result<std::wstring> admin_temp_folder(const std::wstring& program_data);

}  // namespace md::win32
