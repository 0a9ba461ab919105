#include "core/lifecycle/startup_worker.hpp"

#include "core/app/app.hpp"
#include "core/commands/app_commands.hpp"

namespace md {

void run_startup_worker(App& app, StartupFlags flags) {
  app.install_log.open();
  load_install_params(app);
  const InstallParams params = app.state.install_params_snapshot();

  const bool network_error = false;
  const bool installed = false;
  const bool need_window = !installed || flags.resume_install || flags.start_install || flags.force_reinstall;
  const bool server_running = false;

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
}

}  // namespace md
