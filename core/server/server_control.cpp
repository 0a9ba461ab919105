#include "core/server/server_control.hpp"

#include <chrono>
#include <cstdio>

#include "core/context/app_context.hpp"
#include "core/ports/clock.hpp"
#include "core/ports/power.hpp"
#include "core/process/process_runs.hpp"
#include "core/server/server_probe.hpp"
#include "core/server/tray_rebuild.hpp"
#include "core/wsl/wsl_command.hpp"
#include "core/wsl/wsl_failure.hpp"
#include "core/wsl/wsl_names.hpp"

namespace md {
namespace {

// Polls counted, and the time they take bounded too: a probe may take as long as its own
// time bound when wsl.exe stops answering.
constexpr int kLaunchPolls = 120;
constexpr auto kLaunchPollInterval = std::chrono::milliseconds(500);
constexpr auto kLaunchTime = std::chrono::seconds(60);
constexpr int kStopPolls = 60;
constexpr auto kStopPollInterval = std::chrono::milliseconds(250);
constexpr auto kStopTime = std::chrono::seconds(15);

void stop_worker(AppContext& app) {
  kill_server(app);
  const auto deadline = app.platform.clock.now() + kStopTime;
  for (int i = 0; i < kStopPolls && app.platform.clock.now() < deadline; ++i) {
    if (!probe_server(app).running) break;
    app.platform.clock.sleep_for(kStopPollInterval);
  }
  keep_awake_off(app);
  refresh_server_status(app);
}

}  // namespace

void keep_awake_on(AppContext& app) {
  if (!app.state.keep_awake.exchange(true)) app.platform.power.set_keep_awake(true);
}

void keep_awake_off(AppContext& app) {
  if (app.state.keep_awake.exchange(false)) app.platform.power.set_keep_awake(false);
}

void set_server_action(AppContext& app, ServerAction action) { app.state.server_action.store(action); }

std::string describe_exit_status(std::int32_t code) {
  const auto bits = static_cast<std::uint32_t>(code);
  if ((bits & 0x80000000U) != 0) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", bits);
    return std::string("exit code: ") + hex;
  }
  return "exit code: " + std::to_string(code);
}

Status launch_server(AppContext& app) {
  if (probe_server(app).running) return {};
  // Not waited for: the loop below gives the server a minute to listen.
  ProcessSpec spec =
      wsl_command({"bash", "-lic", "export KESTRO_LAUNCHED_BY=installer\ncd ~\nexec morrowdesk server"}, std::nullopt);
  // A windowed program has no standard streams to hand down; the null device stands in.
  spec.out = Stdio::Null;
  spec.err = Stdio::Null;
  auto started = app.platform.processes.start(spec);
  if (!started) return fail(started.error());
  Process& process = *started.value();
  const auto deadline = app.platform.clock.now() + kLaunchTime;
  for (int attempt = 0; attempt < kLaunchPolls && app.platform.clock.now() < deadline; ++attempt) {
    app.platform.clock.sleep_for(kLaunchPollInterval);
    if (probe_server(app).running) return {};
    const auto ended = process.try_wait();
    if (!ended) return fail("Failed to check server process status: " + ended.error());
    if (ended.value()) {
      // The launch's output goes nowhere (the server outlives this program and must not
      // write into a pipe that closes with it): wsl.exe is asked again, for its message.
      if (is_wsl_own_failure(*ended.value())) {
        (void)run_wsl_captured(app, "server launch", wsl_command({"true"}, app.wsl_bounds.probe));
      }
      return fail("Process exited unexpectedly with status: " + describe_exit_status(*ended.value()));
    }
  }
  return fail("Server did not start within 60 seconds. Check install log for details.");
}

void kill_server(AppContext& app) {
  (void)run_wsl_captured(app, "server stop",
                         wsl_command({"bash", "-c", std::string(kServerStopScript)}, app.wsl_bounds.stop));
}

bool refresh_server_status(AppContext& app) {
  set_server_action(app, ServerAction::Idle);
  const bool running = probe_server(app).running;
  app.emit("server-status", running);
  rebuild_tray(app);
  return running;
}

void stop_server(AppContext& app) {
  set_server_action(app, ServerAction::Stopping);
  rebuild_tray(app);
  app.workers.spawn([&app] { stop_worker(app); });
}

}  // namespace md
