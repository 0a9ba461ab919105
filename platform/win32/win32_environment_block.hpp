#pragma once

// Environment blocks as CreateProcessW and its kind take them: "NAME=value" entries, each
// ending in a NUL, and one more NUL after the last.

#include <string>
#include <utility>
#include <vector>

#include "core/util/result.hpp"

namespace md::win32 {

// `base` (such a block, as GetEnvironmentStringsW or CreateEnvironmentBlock give it; null
// for none) with `extra` set on top, a name given there replacing the one of `base`
// regardless of case, in the order given after the entries of `base` that stay. Fails for a
// name that is empty or holds "=", and for a NUL in a name or value.
Result<std::wstring> environment_over(const wchar_t* base,
                                      const std::vector<std::pair<std::string, std::string>>& extra);

}  // namespace md::win32
