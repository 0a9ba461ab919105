/*
 * Runs installation and server start as one sequence that a StartPlan adjusts for each caller. The
 * plan_for_ functions only fill in the plan; run_start_plan carries it out, stops at the first
 * failure and reports either through finish_started or report_install_failure. start_server and
 * reinstall mark the server as starting, rebuild the tray and hand the work to a worker thread,
 * since an installation would block the caller for long. The installed cache in the application
 * state decides whether a plain start installs first.
 */
#include "core/lifecycle/start_plan.hpp"

#include <string>

#include "core/context/app_context.hpp"
#include "core/context/launch_at_login.hpp"
#include "core/install/install_runner.hpp"
#include "core/server/server_control.hpp"
#include "core/server/server_probe.hpp"
#include "core/server/tray_rebuild.hpp"
#include "core/telemetry/telemetry.hpp"

namespace md {
namespace {

// A failed query counts as "off".
void ensure_launch_at_login(AppContext& app) {
  const auto enabled = launch_at_login_enabled(app);
  if (!enabled.ok() || !enabled.value()) (void)enable_launch_at_login(app);  // a failure is ignored
}

void announce_install_success(AppContext& app, const StartPlan& plan) {
  const auto launch_at_login = [&] {
    if (plan.enable_launch_at_login) ensure_launch_at_login(app);
  };
  bool running = false;
  if (plan.order == SuccessOrder::ProbeFirst) {
    running = probe_server(app).running;
    launch_at_login();
    report_install_succeeded(app);
  } else {
    // In this order the probe comes last, so the event carries the state after the other steps;
    // with ProbeFirst it carries the state from before them.
    report_install_succeeded(app);
    launch_at_login();
    running = probe_server(app).running;
  }
  app.emit("install-success", running);
}

void finish_started(AppContext& app, const StartPlan& plan, bool installation_ran) {
  // Reached only after the server start succeeded, so a failed start does not turn keep-awake on
  // here.
  keep_awake_on(app);
  switch (plan.notice) {
    case StartNotice::None:
      break;
    case StartNotice::ShowDashboard:
      app.emit("show-dashboard", probe_server(app).running);
      break;
    case StartNotice::InstallSuccess:
      announce_install_success(app, plan);
      break;
    case StartNotice::InstallSuccessIfRan:
      if (installation_ran) announce_install_success(app, plan);
      break;
  }
  // Comes after the notice, so the page hears of the success or the dashboard before the closing
  // status.
  refresh_server_status(app);
}

}  // namespace

StartPlan plan_for_startup(const StartupFlags& flags, bool installed) {
  const bool any_flag = flags.resume_install || flags.start_install || flags.force_reinstall;
  // With Morrowdesk installed and only resume_install set, install is true but force_install stays
  // false: the installation may be skipped, yet the page still gets install-success.
  const bool install = !installed || any_flag;
  return {
      .install = install,
      .force_install = flags.force_reinstall,
      .report_install_started = install,
      .server_start_as_step = install,
      .notice = install ? StartNotice::InstallSuccess : StartNotice::ShowDashboard,
      .enable_launch_at_login = install,
      .order = SuccessOrder::ProbeFirst,
      .failure_prefix = {},
      .reboot_flag = RebootFlag::Keep,
  };
}

// With installed true this plan only starts the server: no installation runs, so
// InstallSuccessIfRan sends no install-success.
StartPlan plan_for_start(bool installed) {
  return {
      .install = !installed,
      .force_install = false,
      .report_install_started = false,
      .server_start_as_step = true,
      .notice = StartNotice::InstallSuccessIfRan,
      .enable_launch_at_login = false,
      .order = SuccessOrder::TelemetryFirst,
      .failure_prefix = "Start error: ",
      .reboot_flag = RebootFlag::Set,
  };
}

// Forced, so the installed state does not matter and the caller need not pass it.
StartPlan plan_for_retry() {
  return {
      .install = true,
      .force_install = true,
      .report_install_started = true,
      .server_start_as_step = true,
      .notice = StartNotice::InstallSuccess,
      .enable_launch_at_login = true,
      .order = SuccessOrder::TelemetryFirst,
      .failure_prefix = "Reinstall error: ",
      .reboot_flag = RebootFlag::Set,
  };
}

void run_start_plan(AppContext& app, const StartPlan& plan) {
  // A default Status counts as success, which lets a plan without installation go straight to the
  // server start.
  Status outcome;
  bool installation_ran = false;
  if (plan.install) {
    if (plan.report_install_started) report_install_started(app);
    if (const Result<InstallRun> ran = run_install(app, plan.force_install); !ran) {
      outcome = ran.failure();
    } else {
      // Another successful result means that nothing was installed; it still leads to the server
      // start.
      installation_ran = ran.value() == InstallRun::Installed;
    }
  }
  // A failed installation skips the server start and keeps its own error for the report below.
  if (outcome) outcome = plan.server_start_as_step ? launch_server_step(app) : launch_server(app);
  if (outcome) {
    finish_started(app, plan, installation_ran);
    return;
  }
  if (!plan.failure_prefix.empty()) app.diagnose(std::string(plan.failure_prefix) + outcome.error() + "\n");
  report_install_failure(app, outcome.failure(), plan.reboot_flag);  // ends with the status refresh
}

void start_server(AppContext& app) {
  // Set before the worker exists, so it cannot overwrite a state that the worker sets later.
  set_server_action(app, ServerAction::Starting);
  rebuild_tray(app);
  // The worker holds a reference to the context, which therefore has to outlive it.
  app.workers.spawn([&app] {
    // Only the cache is read: the installed check runs inside the installation if needed.
    const bool installed = app.state.installed.load() == InstalledCache::Installed;
    run_start_plan(app, plan_for_start(installed));
  });
}

void retry_install(AppContext& app) {
  // Until a new value is stored, readers of the cache see Morrowdesk as not installed; a
  // start_server in that time would plan an installation.
  app.state.installed.store(InstalledCache::Undetermined);
  reinstall(app);
}

void reinstall(AppContext& app) {
  set_server_action(app, ServerAction::Starting);
  rebuild_tray(app);
  app.workers.spawn([&app] { run_start_plan(app, plan_for_retry()); });
}

}  // namespace md
