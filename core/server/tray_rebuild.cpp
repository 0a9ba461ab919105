/*
 * Gathers the server probe, flags from the app state, the autostart setting and the machine
 * policies into one TrayInputs, then hands the shell the menu built from it. The probe runs a
 * command in WSL, so a call can block for a while.
 */
#include "core/server/tray_rebuild.hpp"

#include "core/context/app_context.hpp"
#include "core/context/launch_at_login.hpp"
#include "core/context/policies.hpp"
#include "core/model/tray_menu.hpp"
#include "core/server/server_probe.hpp"

namespace md {

void rebuild_tray(AppContext& app) {
  TrayInputs in;
  in.running = probe_server(app).running;
  in.server_action = app.state.server_action.load();
  in.reboot_pending = app.state.reboot_pending.load();
  in.ui_phase_cmd_input = app.state.ui_phase_cmd_input.load();
  in.ui_phase_error = app.state.ui_phase_error.load();
  in.update_checking = app.state.update_checking.load();
  in.language = app.state.current_language();
  const auto autostart = launch_at_login_enabled(app);
  // A setting that cannot be read shows as off.
  in.autostart_enabled = autostart.ok() && autostart.value();
  const MachinePolicies policies = current_policies(app);
  in.autostart_managed = policies.launch_at_login.has_value();
  in.update_check_off = policies.update_check_off;
  app.shell().set_tray_menu(build_tray_menu(in));
}

}  // namespace md
