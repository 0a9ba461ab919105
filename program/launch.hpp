#pragma once

// The start-up every shell and every operating system shares: the platform services, the
// elevation step, the application context, the shell and the single-instance guard, in this
// order, before any window; then the run, and the end of the process.

#include <memory>
#include <string>
#include <vector>

#include "core/app/app.hpp"

namespace md {
class Environment;
class Power;
class ProcessLauncher;
class Shell;
class SingleInstance;
}  // namespace md

namespace md::program {

// The operating system's services for one run of the program. Each operating system has one
// small file that builds them (platform_posix.cpp, platform_win32.cpp).
class PlatformServices {
 public:
  virtual ~PlatformServices() = default;
  // Every service core works with; `power` is the shell's keep-awake service.
  virtual Platform platform(Power& power) = 0;
  virtual Environment& environment() = 0;
  virtual ProcessLauncher& processes() = 0;
  // The guard that keeps one copy of the program per user session.
  virtual SingleInstance& single_instance() = 0;
  // Ends the network requests still running (telemetry to a service that hangs).
  virtual void cancel_requests() = 0;
};

// The services of the operating system the program was built for.
std::unique_ptr<PlatformServices> make_platform_services();

// What differs between the shells: the desktop shell of the platform, or the headless one.
class Frontend {
 public:
  virtual ~Frontend() = default;
  // The keep-awake service of this shell.
  virtual Power& power() = 0;
  // Creates the shell for `app`; it does not run yet.
  virtual Shell& create_shell(App& app) = 0;
  // Runs the shell until the program exits (set-up step, event loop, exit step) and
  // returns the exit code.
  virtual int run() = 0;
  // This copy ends before its shell ran: it relaunched itself elevated, or another copy
  // runs and has been asked to bring its window forward.
  virtual void end_early(int /*code*/) {}
};

// `args` are the program's arguments without the program path. Ends the process with the
// exit code (workers still blocked are not waited for); returns only to tests of its own.
int launch(std::vector<std::string> args, Frontend& frontend);

}  // namespace md::program
