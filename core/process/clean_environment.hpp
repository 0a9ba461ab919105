#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/util/result.hpp"

namespace md {

// Variables as name and value, in UTF-8.
using Variables = std::vector<std::pair<std::string, std::string>>;

// Where the environment of a program the elevated program starts comes from.
struct EnvironmentSources {
  // The system's variables as Windows defines them for the machine, without any user's
  // (CreateEnvironmentBlock without a token).
  Variables machine;
  // The account's variables as Windows derives them from our token and the profile list
  // (USERNAME, USERPROFILE, ...); any it could not read may be missing.
  Variables account;
  // This process's own variables, as it inherited them.
  Variables own;
  // The variables the caller sets for the program (ProcessSpec::environment).
  Variables caller;
  // A folder only the administrators and the system can write, for TEMP and TMP.
  std::string temp_folder;
};

// The environment of a program started with administrator rights: the machine's own
// variables a program needs, the account's profile folders, TEMP and TMP in the given
// folder and the caller's variables on top; nothing else of the user's environment, which
// any unelevated process of the user can change (a user PSModulePath loads modules, the
// COR_ variables load a library into every .NET program). Names compare without regard
// to letter case; the result is sorted by name as Windows wants an environment block to
// be. A caller's variable that cannot be one (empty name, "=" in it, a NUL) is an error.
Result<Variables> clean_environment(const EnvironmentSources& sources);

}  // namespace md
