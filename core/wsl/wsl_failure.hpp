#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/process/process_runs.hpp"

namespace md {

class AppContext;

// Known ways in which wsl.exe itself fails, whatever the command it was asked to run.
enum class WslTrouble {
  VirtualizationOff,  // no virtual machine: firmware virtualization or the Virtual Machine Platform
  FeatureOff,         // the Windows Subsystem for Linux feature is not enabled
  ServiceDisabled,    // a service WSL needs is disabled
  BlockedByPolicy,    // an administrator's policy blocks WSL
  NoDistribution,     // the distribution is not registered for this user
  DiskFull,           // the disk that holds the distribution is full
};

// Whether an exit code is wsl.exe's own failure rather than the command's: -1 from wsl.exe
// on Windows, 255 from the Linux stand-in.
constexpr bool is_wsl_own_failure(std::int32_t exit_code) { return exit_code == -1 || exit_code == 255; }

// What wsl.exe printed, as UTF-8 text. The inbox wsl.exe of Windows 10, and WSL before
// 0.64, write their own messages in UTF-16LE whatever WSL_UTF8 says: such output (a
// byte-order mark, or an even length with the pattern of text in UTF-16LE) is decoded;
// anything else is read as UTF-8, invalid bytes replaced.
std::string decode_wsl_output(std::string_view bytes);

// The known trouble a message of wsl.exe names, by its error codes ("0x80370102") and
// error tokens ("Wsl/Service/.../HCS_E_HYPERV_NOT_INSTALLED"), never by its words, which
// Windows translates.
std::optional<WslTrouble> known_wsl_trouble(std::string_view message);

// The line that says what to do about `trouble`, in the language of the native texts.
std::string_view wsl_trouble_advice(WslTrouble trouble, std::string_view language);

// After a wsl command ended with wsl.exe's own failure: what it printed goes to the install
// log and the page's log, decoded and line by line after a "[wsl] " line naming the command
// (`what`), then the advice for a known trouble.
void report_wsl_failure(AppContext& app, std::string_view what, std::int32_t exit_code, std::string_view output);

// run_captured for a wsl command, reporting wsl.exe's own failure as above, and a wsl.exe
// that did not answer within the command's time bound with a "[wsl] " line; `what` names
// the command in the reports ("installed check").
Result<CapturedOutput> run_wsl_captured(AppContext& app, std::string_view what, const ProcessSpec& spec);

// run_quiet for a wsl command, reporting a time-out as above. Nothing of its output is kept:
// after wsl.exe's own failure the caller asks again with run_wsl_captured for its message.
Result<std::int32_t> run_wsl_quiet(AppContext& app, std::string_view what, const ProcessSpec& spec);

}  // namespace md
