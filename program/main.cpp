// The program entry of the Linux build: chooses the shell, wires the platform services
// into the application context and runs until the user quits.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/app.hpp"
#include "core/ports/clock.hpp"
#include "platform/posix/curl_http_client.hpp"
#include "platform/posix/posix_environment.hpp"
#include "platform/posix/posix_files.hpp"
#include "platform/posix/posix_network.hpp"
#include "platform/posix/posix_process.hpp"
#include "core/lifecycle/elevation.hpp"
#include "core/lifecycle/startup.hpp"
#include "platform/posix/registry_dir.hpp"
#include "platform/posix/socket_single_instance.hpp"
#include "platform/posix/xdg_autostart.hpp"
#include "shell/headless/headless_shell.hpp"

namespace {

constexpr std::string_view kUsage =
    "Usage: morrowdesk-installer [options]\n"
    "\n"
    "Installs the Morrowdesk server into WSL, keeps it running and lives in the tray.\n"
    "\n"
    "Options:\n"
    "  --start-install          start an installation right away\n"
    "  --resume-install         continue an installation after a restart\n"
    "  --force-reinstall        install again even when Morrowdesk is installed\n"
    "  --brand-name=NAME        brand name passed to the install script\n"
    "  --command-name=NAME      command name passed to the install script\n"
    "  --script-url=URL         address of the install script\n"
    "  --headless               drive the program through JSON Lines on stdin/stdout\n"
    "  --help                   show this help and exit\n"
    "  --version                show the version and exit\n";

void print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

int run_headless(std::vector<std::string> args) {
  md::headless::LineWriter out(STDOUT_FILENO);
  md::headless::HeadlessPower power(out);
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
    out.write_last({{"type", "exit"}, {"code", 0}});
    return 0;
  }

  md::App app(md::Platform{registry, environment, files, clock, autostart, power, processes, tcp, http}, std::move(args),
              md::Settings::from_environment(environment));
  md::headless::HeadlessShell shell(app, out, STDIN_FILENO);
  app.attach_shell(shell);

  md::posix::SocketSingleInstance guard;
  if (!guard.acquire([&shell, &app] { shell.post_ui([&app] { md::bring_window_forward(app); }); })) {
    // Another copy runs and has been asked to show its window.
    out.write_last({{"type", "exit"}, {"code", 0}});
    return 0;
  }
  const int code = shell.run();
  // Requests still running (telemetry to a service that hangs) end now instead of
  // holding up the end of the program.
  http.cancel_all();
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  for (const std::string& arg : args) {
    if (arg == "--help") {
      print(kUsage);
      return 0;
    }
    if (arg == "--version") {
      print(std::string(md::kAppVersion) + "\n");
      return 0;
    }
  }
  // A reader that went away must not end the program through SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);

  bool headless = false;
  for (const std::string& arg : args) headless = headless || arg == "--headless";
  if (!headless) {
    std::fputs("morrowdesk-installer: this build has no desktop shell; run it with --headless\n", stderr);
    return 2;
  }
  const md::posix::CurlGlobal curl;  // before any thread can send a request
  const int code = run_headless(std::move(args));
  std::fflush(nullptr);
  // Workers still blocked on a process or a request are not waited for.
  std::_Exit(code);
}
