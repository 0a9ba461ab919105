#include "program/launch.hpp"

#include <cstdio>
#include <cstdlib>

#include "core/app/app.hpp"
#include "core/commands/app_commands.hpp"
#include "core/lifecycle/elevation.hpp"
#include "core/lifecycle/startup.hpp"
#include "core/ports/single_instance.hpp"

namespace md::program {

int launch(std::vector<std::string> args, Frontend& frontend) {
  const std::unique_ptr<PlatformServices> services = make_platform_services();

  if (md::relaunch_elevated_if_needed(services->environment(), services->processes(), args)) {
    frontend.end_early(0);
    return 0;
  }

  md::App app(services->platform(frontend.power()), std::move(args),
              md::Settings::from_environment(services->environment()));
  md::register_app_commands(app.commands);
  md::Shell& shell = frontend.create_shell(app);
  app.attach_shell(shell);

  if (!services->single_instance().acquire(
          [&shell, &app] { shell.post_ui([&app] { md::bring_window_forward(app); }); })) {
    // Another copy runs and has been asked to show its window.
    frontend.end_early(0);
    return 0;
  }
  const int code = frontend.run();
  // Requests still running (telemetry to a service that hangs) end now instead of
  // holding up the end of the program.
  services->cancel_requests();
  // Workers still blocked (on a process, a request or a message box nobody will answer)
  // are not waited for: the exit step has already stopped the server.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace md::program
