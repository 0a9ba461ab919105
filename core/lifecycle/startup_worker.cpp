#include "core/lifecycle/startup_worker.hpp"

#include "core/context/app_context.hpp"
#include "core/context/launch_at_login.hpp"
#include "core/context/policies.hpp"
#include "core/install/log_lines.hpp"
#include "core/install/script_consent.hpp"
#include "core/lifecycle/initial_state.hpp"
#include "core/lifecycle/start_plan.hpp"
#include "core/net/probe.hpp"
#include "core/server/server_control.hpp"
#include "core/server/server_probe.hpp"
#include "core/server/tray_rebuild.hpp"

namespace md {

void run_startup_worker(AppContext& app, StartupFlags flags) {
  app.install_log.open();
  // Running as another account than the desktop's changes where everything goes: said
  // first, in the log and the page.
  for (const std::string& line : app.accounts.notice) emit_log_line(app, line);
  if (app.accounts.launch_at_login_refusal) app.install_log.append("==> " + *app.accounts.launch_at_login_refusal);
  (void)read_policies(app);  // what is in force, in the log before anything it governs
  apply_launch_at_login_policy(app);
  load_install_params(app);
  if (flags.resume_install) restore_consent_from_resume(app);
  const InstallParams params = app.state.install_params_snapshot();

  // An address the machine policy refuses is not probed either: the installation then
  // stops at it with the policy's reason instead of a network error.
  const bool network_error = params.script_url.has_value() && !script_host_refused(app, *params.script_url) &&
                             !probe_origin(app, *params.script_url);
  const bool installed = check_installed(app);
  const bool any_flag = flags.resume_install || flags.start_install || flags.force_reinstall;
  const bool need_window = !installed || any_flag;
  const bool server_running = installed && probe_server(app).running;

  app.install_log.append(std::string("emit initial-state: network_error=") + (network_error ? "true" : "false"));
  app.state.network_error = network_error;
  const InitialState initial{
      .installed = installed,
      .server_running = server_running,
      .starting = flags.start_install || flags.resume_install,
      .has_install_params = params.has_names(),
      .network_error = network_error,
  };
  app.emit("initial-state", initial.to_json());
  if ((need_window || network_error) && app.shell().has_main_window()) {
    app.shell().window(WindowAction::Show);
    app.shell().window(WindowAction::Focus);
  }
  if (network_error) return;
  if (flags.resume_install) emit_log_line(app, "==> Resuming installation after restart...");
  if (!installed && !any_flag) return;

  set_server_action(app, ServerAction::Starting);
  rebuild_tray(app);

  run_start_plan(app, plan_for_startup(flags, installed));
}

}  // namespace md
