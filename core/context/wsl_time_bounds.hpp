#pragma once

#include <chrono>

namespace md {

// How long the program waits for each wsl command it waits for. Past it wsl.exe is ended and
// the command fails with "wsl.exe did not answer within N seconds", so a hung wsl.exe never
// leaves the tray on "Starting..." for good. The server's launch keeps its own rule: it must
// listen within 60 seconds.
struct WslTimeBounds {
  // The first command after sign-in may have to start WSL's virtual machine and then a login
  // shell that reads the user's profile.
  std::chrono::milliseconds installed_check = std::chrono::seconds(30);
  // Listing the pid file, asked often: WSL normally runs by then, but may have shut its
  // virtual machine down while idle.
  std::chrono::milliseconds probe = std::chrono::seconds(20);
  // pkill, as quick as a probe.
  std::chrono::milliseconds stop = std::chrono::seconds(20);
  // Each of the log viewer's commands (ls, cat, wslpath).
  std::chrono::milliseconds server_log = std::chrono::seconds(20);
  // The uninstall script fetches itself with curl and removes the server's files.
  std::chrono::milliseconds uninstall = std::chrono::seconds(60);
};

namespace wsl_bounds_check {
inline constexpr WslTimeBounds kDefaults{};
inline constexpr auto kMinute = std::chrono::seconds(60);
static_assert(kDefaults.installed_check <= kMinute && kDefaults.probe <= kMinute && kDefaults.stop <= kMinute &&
                  kDefaults.server_log <= kMinute && kDefaults.uninstall <= kMinute,
              "no wsl command is waited for longer than a minute");
// Before the page gets its initial state: the installed check, its second question after a
// failure of wsl.exe, and one probe. A wsl.exe that never answers leaves two minutes.
static_assert(2 * kDefaults.installed_check + kDefaults.probe <= 2 * kMinute,
              "start-up reaches the page within two minutes whatever wsl.exe does");
}  // namespace wsl_bounds_check

}  // namespace md
