/*
 * Builds the shared context out of the platform services, the arguments and the settings, and ends
 * its threads before its members go away.
 */
#include "core/context/app_context.hpp"

#include <algorithm>

#include "core/ports/environment.hpp"
#include "core/util/diagnostics.hpp"
#include "core/util/paths.hpp"

namespace md {

// Members are initialised in the order the class declares them: `platform` comes before `accounts`
// and `install_log`, which read it, and `install_log` copies `diagnostics` before `diagnostics_`
// moves it away. Keep that order when adding members.
AppContext::AppContext(Platform platform_in, std::vector<std::string> args, Settings settings_in,
                       Diagnostics diagnostics)
    : platform(platform_in),
      settings(std::move(settings_in)),
      accounts(plan_for_accounts(platform.environment.program_account(), platform.environment.desktop_account())),
      install_log(platform.files, platform.clock, join_path(platform.environment.temp_dir(), kInstallLogFileName),
                  diagnostics ? diagnostics : Diagnostics(write_stderr)),
      args_(std::move(args)),
      diagnostics_(diagnostics ? std::move(diagnostics) : Diagnostics(write_stderr)),
      shell_(&detached_shell_) {}

// The destructor's body runs before any member is destroyed, so the threads are stopped while the
// state they use still exists.
AppContext::~AppContext() { shutdown(); }

bool AppContext::has_arg(std::string_view flag) const {
  return std::any_of(args_.begin(), args_.end(), [&](const std::string& a) { return a == flag; });
}

void AppContext::diagnose(std::string_view text) const { diagnostics_(text); }

void AppContext::emit(std::string_view event, const Json& payload) { shell_->emit(event, payload); }

// Runs again from the destructor after an explicit call, so both steps must tolerate being
// repeated.
void AppContext::shutdown() {
  pool.shutdown();
  workers.join_all();
}

}  // namespace md
