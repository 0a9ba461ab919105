#pragma once

#include <cstdint>
#include <string>

#include "core/model/server_status.hpp"
#include "core/util/result.hpp"

namespace md {

class AppContext;

// Asks the operating system to keep the computer and display awake, unless already asked.
void keep_awake_on(AppContext& app);
// Returns the computer to normal power management, if it was kept awake.
void keep_awake_off(AppContext& app);

void set_server_action(AppContext& app, ServerAction action);

// "exit code: 3", or "exit code: 0xc0000005" when the code's top bit is set.
std::string describe_exit_status(std::int32_t code);

// Starts the server inside WSL unless it already runs, then waits up to 60 s (120 probes,
// 500 ms apart) for it to listen. The started process is never killed.
Status launch_server(AppContext& app);

// Stops the server inside WSL and waits for the stop command; never fails.
void kill_server(AppContext& app);

// Back to Idle, probe, tell the page (`server-status`) and rebuild the tray.
bool refresh_server_status(AppContext& app);

// The stop path of the page's command and the tray's item: sets the server action to
// Stopping, rebuilds the tray and runs the stop worker on a new thread. (The start path,
// `start_server`, is one of the install-and-start flows in core/lifecycle/start_plan.hpp.)
void stop_server(AppContext& app);

}  // namespace md
