/*
 * Builds the application object from the platform services, arguments and settings, fills its
 * command table, and waits for its background threads on destruction. Events go to whichever shell
 * shell_ points at, which is detached_shell_ to begin with.
 */
#include "core/app/app.hpp"

#include <algorithm>

#include "core/commands/app_commands.hpp"
#include "core/ports/environment.hpp"
#include "core/util/diagnostics.hpp"
#include "core/util/paths.hpp"

namespace md {

// The diagnostics parameter is copied for install_log and then moved into diagnostics_, so
// install_log must stay declared first, or it would test a moved-from function.
App::App(Platform platform_in, std::vector<std::string> args, Settings settings_in, Diagnostics diagnostics)
    : platform(platform_in),
      settings(std::move(settings_in)),
      install_log(platform.files, platform.clock, join_path(platform.environment.temp_dir(), kInstallLogFileName),
                  diagnostics ? diagnostics : Diagnostics(write_stderr)),
      args_(std::move(args)),
      diagnostics_(diagnostics ? std::move(diagnostics) : Diagnostics(write_stderr)),
      shell_(&detached_shell_) {
  register_app_commands(commands);
}

App::~App() { shutdown(); }

bool App::has_arg(std::string_view flag) const {
  return std::any_of(args_.begin(), args_.end(), [&](const std::string& a) { return a == flag; });
}

void App::diagnose(std::string_view text) const { diagnostics_(text); }

void App::emit(std::string_view event, const Json& payload) { shell_->emit(event, payload); }

// The pool goes first: a task still queued there may start a worker, which join_all then waits
// for.
void App::shutdown() {
  pool.shutdown();
  workers.join_all();
}

}  // namespace md
