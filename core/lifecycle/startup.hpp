#pragma once

#include <functional>
#include <string_view>

namespace md {

class AppContext;

// Fixed once during start-up from the command line and the stored install phase.
struct StartupFlags {
  bool resume_install = false;
  bool start_install = false;
  bool force_reinstall = false;
};

// The argument the logon task starts the program with. Only that start runs elevated
// without a prompt, so it takes nothing from what the user's unelevated programs can
// write: the stored install phase, the install key's values and the brand file count as
// absent. It installs nothing by itself; it starts the server or shows the window.
inline constexpr std::string_view kAtLoginFlag = "--at-login";

// Whether the stored install phase says "wsl-pending"; never for a start at login.
bool stored_install_pending(AppContext& app);

// "--resume-install" (or, without it, a stored install phase of "wsl-pending"),
// "--start-install" and "--force-reinstall", each matched as a whole argument.
StartupFlags compute_startup_flags(AppContext& app);

// Fills the install parameters from the command line, the registry and the brand file
// (from the command line alone for a start at login).
void load_install_params(AppContext& app);

// The fatal message when the start-up worker's thread cannot be created.
inline constexpr std::string_view kSpawnFailure = "failed to spawn thread";

// Runs once on the UI thread when the shell is ready: creates the tray and its menu,
// computes the flags and starts the start-up worker. `before_worker` runs just before
// the worker starts (the headless shell announces itself there). When the worker's thread
// cannot be created the process ends at once with code 1 and the fatal message.
void run_setup_step(AppContext& app, const std::function<void()>& before_worker = {});

// Un-minimizes, shows and focuses the main window, in this order (a second start, the
// tray's Show and Show Log items).
void bring_window_forward(AppContext& app);

// The user closed the main window: it is only hidden unless the program is quitting.
// Returns whether the close may proceed.
bool handle_window_close(AppContext& app);

// The last step before the process ends: keep-awake off, then the server is stopped.
void run_exit_step(AppContext& app);

}  // namespace md
