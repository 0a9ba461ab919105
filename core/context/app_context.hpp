#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context/detached_shell.hpp"
#include "core/context/install_log.hpp"
#include "core/context/settings.hpp"
#include "core/context/wsl_time_bounds.hpp"
#include "core/model/accounts.hpp"
#include "core/model/app_state.hpp"
#include "core/ports/shell.hpp"
#include "core/util/json.hpp"
#include "core/util/thread_pool.hpp"

namespace md {

class Autostart;
class Clock;
class Environment;
class FileSystem;
class HttpClient;
class Power;
class ProcessLauncher;
class Registry;
class TcpConnector;

// The operating-system services core works with, one implementation per platform.
struct Platform {
  Registry& registry;
  Environment& environment;
  FileSystem& files;
  const Clock& clock;
  Autostart& autostart;
  Power& power;
  ProcessLauncher& processes;
  TcpConnector& tcp;
  HttpClient& http;
};

// What every service and flow works with: state, platform services, settings, the install
// log, the threads and the shell. The App (core/app/app.hpp) is this context plus the
// page's commands; it is created in main and passed by reference to everything that needs it.
class AppContext {
 public:
  using Diagnostics = std::function<void(std::string_view)>;

  // `args` are the program's arguments without the program path.
  AppContext(Platform platform, std::vector<std::string> args, Settings settings, Diagnostics diagnostics = {});
  ~AppContext();
  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;

  AppState state;
  Platform platform;
  Settings settings;
  // The program's and the desktop's account, told once at start.
  const AccountPlan accounts;
  InstallLog install_log;
  WslTimeBounds wsl_bounds;
  ThreadPool pool{2};
  WorkerSet workers;

  [[nodiscard]] const std::vector<std::string>& args() const { return args_; }
  [[nodiscard]] bool has_arg(std::string_view flag) const;

  // The shell is attached once it exists; until then events and tray menus go nowhere.
  void attach_shell(Shell& shell) { shell_ = &shell; }
  [[nodiscard]] Shell& shell() const { return *shell_; }

  // A diagnostic line on the standard error stream (the text carries its own line end).
  void diagnose(std::string_view text) const;

  // Sends an event to the page; a failure is ignored.
  void emit(std::string_view event, const Json& payload = nullptr);

  // Stops the background pool and joins every worker (used when the program ends).
  void shutdown();

 private:
  std::vector<std::string> args_;
  Diagnostics diagnostics_;
  DetachedShell detached_shell_;
  Shell* shell_;
};

}  // namespace md
