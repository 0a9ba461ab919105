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

// What an installation attempt that did not fail did.
enum class InstallRun {
  Installed,         // the install script ran and installed Morrowdesk
  AlreadyInstalled,  // skipped: Morrowdesk was installed and the attempt was not forced
};

// One installation attempt on the calling thread: runs the install script hidden under
// PowerShell, streams its output to the page and the log, and applies the exit-code
// rules. A failure carries its kind: RebootRequired when the installation goes on after a
// restart, NetworkError or DiskError from the script, Other for everything else.
Result<InstallRun> run_install(AppContext& app, bool force);

// The server start as the last install step: step 6 of 6, then `launch_server`; a failure
// also goes to the install log as an "[error] " line.
Status launch_server_step(AppContext& app);

}  // namespace md
