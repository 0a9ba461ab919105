#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/model/accounts.hpp"
#include "core/model/install_params.hpp"
#include "core/util/result.hpp"

namespace md {

class AppContext;

inline constexpr std::string_view kResumeValue = "KestroInstall";

// Windows does not run a RunOnce command longer than this many characters.
inline constexpr std::size_t kRunOnceMaxLength = 260;

// Turns the install script's exit code into the run result: success when it installed,
// else a failure of kind NetworkError (2), DiskError (3) or Other ("install.ps1 exited with
// code N"). Exit code 0 with the install phase "wsl-pending" takes the restart path and
// fails with RebootRequired.
Status apply_install_exit_code(AppContext& app, std::int32_t code);

// The command Windows runs once at the next logon to resume the installation: the quoted
// program path, "--resume-install" and the present parameters, each quoted by the Windows
// rules when needed. When that would be too long for Windows to run, only the program and
// "--resume-install" (the parameters are in the install key by then).
std::string build_resume_command(std::string_view exe_path, const InstallParams& params);

// Saves the parameters and writes the resume command to RunOnce. A program path that is
// not valid Unicode fails with that kind and its text alone; any other failure says what
// it was.
Status write_resume_entry(AppContext& app);

// Deletes the resume command; one that is not there, or a registry failure, is ignored.
void remove_resume_entry(AppContext& app);

enum class RebootFlag { Keep, Set };

// The outcome rules for a failed installation or server start, by the failure's kind: a
// restart request (`install-reboot` with the native text), an install script that was not
// let run (`install-cancelled` with the reason, which takes the page back to its command
// entry), or `install-error` with the failure's text (with failure telemetry unless it is a
// network or disk problem); then the server status is refreshed.
void report_install_failure(AppContext& app, const Error& failure, RebootFlag reboot_flag);

}  // namespace md
