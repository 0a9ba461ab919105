#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/model/install_params.hpp"
#include "core/util/result.hpp"

namespace md {

class AppContext;

inline constexpr std::string_view kRebootRequired = "REBOOT_REQUIRED";
inline constexpr std::string_view kNetworkError = "NETWORK_ERROR";
inline constexpr std::string_view kDiskError = "DISK_ERROR";
inline constexpr std::string_view kRunOnceKey = "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
inline constexpr std::string_view kResumeValue = "KestroInstall";

// Windows does not run a RunOnce command longer than this many characters.
inline constexpr std::size_t kRunOnceMaxLength = 260;

// Turns the install script's exit code into the run result: true (it installed) or a
// failure text. Exit code 0 with the install phase "wsl-pending" takes the restart path.
Result<bool> apply_install_exit_code(AppContext& app, std::int32_t code);

// The command Windows runs once at the next logon to resume the installation: the quoted
// program path, "--resume-install" and the present parameters, each quoted by the Windows
// rules when needed. When that would be too long for Windows to run, only the program and
// "--resume-install" (the parameters are in the install key by then).
std::string build_resume_command(std::string_view exe_path, const InstallParams& params);

// Saves the parameters and writes the resume command to RunOnce.
Status write_resume_entry(AppContext& app);

enum class RebootFlag { Keep, Set };

// The outcome rules for a failed installation or server start: a restart request, or an
// error for the page (with failure telemetry unless it is a network or disk problem);
// then the server status is refreshed.
void report_install_failure(AppContext& app, std::string_view error, RebootFlag reboot_flag);

}  // namespace md
