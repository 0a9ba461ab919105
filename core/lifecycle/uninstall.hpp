#pragma once

#include <string>
#include <string_view>

namespace md {

class AppContext;

// The line the uninstall script reads: "n" keeps the configuration and data, "y" deletes them.
std::string uninstall_answer(bool keep_config);

// The script run inside WSL: the answer piped into the downloaded uninstall script.
std::string build_uninstall_script(bool keep_config, std::string_view script_address);

// Starts an uninstall: server action Starting, tray rebuilt, `start-uninstall`, and the
// uninstall worker on a new thread. Every uninstall ends in exactly one of
// `uninstall-success` and `uninstall-error`.
void start_uninstall(AppContext& app, bool keep_config);

// The tray's Uninstall item: asks the two questions on a thread of its own, then starts
// the uninstall (Cancel in the first question ends it).
void ask_and_uninstall(AppContext& app);

}  // namespace md
