#include <cstdio>
#include <cstdlib>
#include "program/launch.hpp"

#include "core/app/app.hpp"
#include "core/lifecycle/elevation.hpp"
#include "core/lifecycle/startup.hpp"
#include "core/ports/clock.hpp"
#include "platform/posix/curl_http_client.hpp"
#include "platform/posix/posix_environment.hpp"
#include "platform/posix/posix_files.hpp"
#include "platform/posix/posix_network.hpp"
#include "platform/posix/posix_process.hpp"
#include "platform/posix/registry_dir.hpp"
#include "platform/posix/socket_single_instance.hpp"
#include "platform/posix/xdg_autostart.hpp"

namespace md::program {

int launch(std::vector<std::string> args, Frontend& frontend) {
  md::posix::DirectoryRegistry registry(md::posix::default_registry_root());
  md::posix::PosixEnvironment environment;
  md::posix::PosixFileSystem files;
  md::SystemClock clock;
  const auto exe = environment.executable_path();
  md::posix::XdgAutostart autostart(exe.ok() ? exe.value() : std::string("morrowdesk-installer"));
  md::posix::PosixProcessLauncher processes;
  md::posix::PosixTcpConnector tcp;
  md::posix::CurlHttpClient http(registry);

  if (md::relaunch_elevated_if_needed(environment, processes, args)) {
    frontend.end_early(0);
    return 0;
  }

  md::App app(md::Platform{registry, environment, files, clock, autostart, frontend.power(), processes, tcp, http},
              std::move(args), md::Settings::from_environment(environment));
  md::Shell& shell = frontend.create_shell(app);
  app.attach_shell(shell);

  md::posix::SocketSingleInstance guard;
  if (!guard.acquire([&shell, &app] { shell.post_ui([&app] { md::bring_window_forward(app); }); })) {
    // Another copy runs and has been asked to show its window.
    frontend.end_early(0);
    return 0;
  }
  const int code = frontend.run();
  // Requests still running (telemetry to a service that hangs) end now instead of
  // holding up the end of the program.
  http.cancel_all();
  // Workers still blocked (on a process, a request or a message box nobody will answer)
  // are not waited for: the exit step has already stopped the server.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace md::program
