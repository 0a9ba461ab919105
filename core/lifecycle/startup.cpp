/*
 * Covers the program's life around its start-up worker: reading flags and parameters, setting up
 * the tray, handling the window and the final shutdown. run_setup_step computes the flags once and
 * passes them to the worker thread. The at-login argument is checked wherever stored values are
 * read, so that such a start relies on the command line and machine policy alone.
 */
#include "core/lifecycle/startup.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

#include "core/context/app_context.hpp"
#include "core/context/policies.hpp"
#include "core/lifecycle/startup_worker.hpp"
#include "core/model/install_params.hpp"
#include "core/server/server_control.hpp"
#include "core/server/tray_rebuild.hpp"
#include "core/telemetry/telemetry.hpp"

namespace md {

bool stored_install_pending(AppContext& app) {
  // The argument is tested first, so a start at login does not even read the stored phase.
  return !app.has_arg(kAtLoginFlag) && read_install_phase(app.platform.registry) == kInstallPhasePending;
}

StartupFlags compute_startup_flags(AppContext& app) {
  StartupFlags flags;
  flags.start_install = app.has_arg("--start-install");
  flags.force_reinstall = app.has_arg("--force-reinstall");
  flags.resume_install = app.has_arg("--resume-install");
  if (!flags.resume_install) flags.resume_install = stored_install_pending(app);
  return flags;
}

void load_install_params(AppContext& app) {
  InstallParams loaded = app.has_arg(kAtLoginFlag)
                             ? parse_install_args(app.args()).params
                             : resolve_install_params(app.args(), app.platform.registry, app.platform.files);
  // The policy only fills a gap: a script address from the parameters wins here, and the host
  // rules judge it later.
  if (!loaded.script_url) loaded.script_url = current_policies(app).script_url;
  // With nothing loaded, the parameters already in the state stay untouched.
  if (loaded.all_absent()) return;
  app.state.install_params.write(std::move(loaded));
}

void run_setup_step(AppContext& app, const std::function<void()>& before_worker) {
  app.shell().create_tray();
  rebuild_tray(app);
  const StartupFlags flags = compute_startup_flags(app);
  report_app_launched(app);
  if (before_worker) before_worker();
  try {
    // The flags are captured by value because this function returns while the worker still runs.
    app.workers.spawn([&app, flags] { run_startup_worker(app, flags); });
  } catch (const std::system_error&) {
    // Without its start-up worker the program can neither install nor start anything.
    app.diagnose(std::string(kSpawnFailure) + "\n");
    // Ends the process without running destructors or exit handlers, so run_exit_step is not
    // reached.
    std::_Exit(1);
  }
}

void bring_window_forward(AppContext& app) {
  if (!app.shell().has_main_window()) return;
  app.shell().window(WindowAction::Unminimize);
  app.shell().window(WindowAction::Show);
  app.shell().window(WindowAction::Focus);
}

bool handle_window_close(AppContext& app) {
  // While quitting, the close has to go through; hiding the window instead would hold up the exit.
  if (app.state.quitting) return true;
  app.shell().window(WindowAction::Hide);
  return false;
}

void run_exit_step(AppContext& app) {
  keep_awake_off(app);
  kill_server(app);
}

}  // namespace md
