#pragma once

#include <string>
#include <string_view>

#include "core/model/install_params.hpp"
#include "core/util/result.hpp"

namespace md {

class AppContext;

// The PowerShell command that downloads the install script and runs it with the brand
// and command names; fails with "No install script URL configured" without an address.
Result<std::string> build_install_command(const InstallParams& params);

// One installation attempt on the calling thread: runs the install script hidden under
// PowerShell, streams its output to the page and the log, and applies the exit-code
// rules. True when it installed, false when it was skipped (already installed, not forced).
Result<bool> run_install(AppContext& app, bool force);

// The server start as the last install step: step 6 of 6, then `launch_server`; a failure
// also goes to the install log as an "[error] " line.
Status launch_server_step(AppContext& app);

}  // namespace md
