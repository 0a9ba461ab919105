#pragma once

#include <string_view>

#include "core/install/install_outcome.hpp"
#include "core/lifecycle/startup.hpp"

namespace md {

class AppContext;

// What the page hears once the server has come up.
enum class StartNotice {
  None,                 // nothing beyond the closing `server-status`
  ShowDashboard,        // `show-dashboard` with the server's state
  InstallSuccess,       // "install_succeeded" telemetry and `install-success`, also when
                        // the installation was skipped because Morrowdesk was installed
  InstallSuccessIfRan,  // the same, only when the installation actually ran
};

// The order of the steps around the install-success notice; the workers grew apart here.
enum class SuccessOrder {
  ProbeFirst,      // probe the server, launch at login, telemetry, then the event
  TelemetryFirst,  // telemetry, launch at login, probe the server, then the event
};

// One pass of installation, server start, keep-awake, telemetry, page event and status
// refresh. Each worker that installs or starts the server says here what it does
// differently; `run_start_plan` does the rest the same way for all of them.
struct StartPlan {
  bool install = false;                 // run the installation before the server start
  bool force_install = false;           // reinstall even when Morrowdesk is installed
  bool report_install_started = false;  // "install_started" telemetry before the installation
  bool server_start_as_step = true;     // step 6 of 6 "Starting server"; a failure also goes
                                        // to the install log as an "[error] " line
  StartNotice notice = StartNotice::None;
  bool enable_launch_at_login = false;  // with the install-success notice: switch launch at
                                        // login on when it is off (or cannot be asked)
  SuccessOrder order = SuccessOrder::TelemetryFirst;
  std::string_view failure_prefix;           // a failure goes to standard error after this; empty: not
  RebootFlag reboot_flag = RebootFlag::Set;  // whether a restart request disables Start

  bool operator==(const StartPlan&) const = default;
};

// The start-up worker after a start that installs (a flag is set, or Morrowdesk is not
// installed) or, without either, only starts the server. It never disables Start.
StartPlan plan_for_startup(const StartupFlags& flags, bool installed);
// The start worker: installs first (unforced) unless the installed cache says installed.
StartPlan plan_for_start(bool installed);
// The retry worker: a forced installation, then the server start.
StartPlan plan_for_retry();

// Runs the plan on the calling thread; every outcome ends with one `server-status`.
void run_start_plan(AppContext& app, const StartPlan& plan);

// The start path of the page's command and the tray's item: sets the server action to
// Starting, rebuilds the tray and runs the start worker on a new thread.
void start_server(AppContext& app);

// The page's retry: clears the installed cache first, then does what `reinstall` does.
void retry_install(AppContext& app);
// Sets the server action to Starting, rebuilds the tray and runs the retry worker (a
// forced installation plus server start) on a new thread.
void reinstall(AppContext& app);

}  // namespace md
