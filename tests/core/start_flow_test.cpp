// The three workers that install and start the server (the start-up worker, the start
// worker and the retry worker): the plan each one builds, and each followed through a
// success and its failures. Every flow case pins the whole ordered trace of what the
// worker asked of the page, the tray, the registry, WSL, PowerShell, launch at login and
// power management, the telemetry it sent and the values it left behind.

#include <algorithm>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/context/install_log.hpp"
#include "core/install/install_outcome.hpp"
#include "core/lifecycle/start_plan.hpp"
#include "core/lifecycle/startup.hpp"
#include "core/lifecycle/startup_worker.hpp"
#include "core/model/accounts.hpp"
#include "core/model/machine_policies.hpp"
#include "core/server/server_control.hpp"
#include "core/telemetry/telemetry.hpp"
#include "core/util/paths.hpp"
#include "support/case_name.hpp"
#include "support/fake_wsl.hpp"
#include "support/test_app.hpp"

namespace md {

// A plan in a failure message, field by field.
void PrintTo(const StartPlan& plan, std::ostream* out) {
  *out << "{install " << plan.install << ", force " << plan.force_install << ", install_started "
       << plan.report_install_started << ", step " << plan.server_start_as_step << ", notice "
       << static_cast<int>(plan.notice) << ", launch at login " << plan.enable_launch_at_login << ", order "
       << static_cast<int>(plan.order) << ", prefix '" << plan.failure_prefix << "', reboot flag "
       << static_cast<int>(plan.reboot_flag) << "}";
}

namespace {

using test::FakeRun;

// A program start as the trace shows it.
std::string flow_start_label(const ProcessSpec& spec) {
  if (spec.program == "powershell") return "start powershell install script";
  const std::string script = test::wsl_script(spec);
  if (script.find("command -v morrowdesk") != std::string::npos) return "start wsl installed check";
  if (script.find("kestro-master-*.pid") != std::string::npos) return "start wsl probe";
  if (script.find("exec morrowdesk server") != std::string::npos) return "start wsl launch";
  if (script.find("pkill") != std::string::npos) return "start wsl stop";
  if (script.find("/root/.kestro/logger/") != std::string::npos) return "start wsl newest server log";
  return "start " + spec.program + " " + script;
}

struct PlanCase {
  const char* name;
  StartPlan built;
  StartPlan expected;
};

void PrintTo(const PlanCase& plan_case, std::ostream* out) { *out << plan_case.name; }

class WorkerPlans : public testing::TestWithParam<PlanCase> {};

TEST_P(WorkerPlans, SayWhatEachWorkerDoesDifferently) { EXPECT_EQ(GetParam().built, GetParam().expected); }

constexpr StartupFlags kNoStartupFlags{};
constexpr StartupFlags kStartInstallFlag{.resume_install = false, .start_install = true, .force_reinstall = false};
constexpr StartupFlags kForceFlag{.resume_install = false, .start_install = false, .force_reinstall = true};

// clang-format off
const PlanCase kPlanCases[] = {
    // The start-up worker sends install_started, installs unforced unless told to force,
    // switches launch at login on, probes before its reports and never disables Start.
    {"startup_installs_when_not_installed", plan_for_startup(kNoStartupFlags, false),
     {.install = true, .force_install = false, .report_install_started = true, .server_start_as_step = true,
      .notice = StartNotice::InstallSuccess, .enable_launch_at_login = true, .order = SuccessOrder::ProbeFirst,
      .failure_prefix = "", .reboot_flag = RebootFlag::Keep}},
    {"startup_installs_again_when_asked", plan_for_startup(kStartInstallFlag, true),
     {.install = true, .force_install = false, .report_install_started = true, .server_start_as_step = true,
      .notice = StartNotice::InstallSuccess, .enable_launch_at_login = true, .order = SuccessOrder::ProbeFirst,
      .failure_prefix = "", .reboot_flag = RebootFlag::Keep}},
    {"startup_forces_with_the_flag", plan_for_startup(kForceFlag, true),
     {.install = true, .force_install = true, .report_install_started = true, .server_start_as_step = true,
      .notice = StartNotice::InstallSuccess, .enable_launch_at_login = true, .order = SuccessOrder::ProbeFirst,
      .failure_prefix = "", .reboot_flag = RebootFlag::Keep}},
    // Installed and no flag: only the server start, without the install step, then the dashboard.
    {"startup_only_starts_when_installed", plan_for_startup(kNoStartupFlags, true),
     {.install = false, .force_install = false, .report_install_started = false, .server_start_as_step = false,
      .notice = StartNotice::ShowDashboard, .enable_launch_at_login = false, .order = SuccessOrder::ProbeFirst,
      .failure_prefix = "", .reboot_flag = RebootFlag::Keep}},
    // The start worker sends no install_started, leaves launch at login to the page, and
    // announces success only when the installation actually ran.
    {"start_when_installed", plan_for_start(true),
     {.install = false, .force_install = false, .report_install_started = false, .server_start_as_step = true,
      .notice = StartNotice::InstallSuccessIfRan, .enable_launch_at_login = false,
      .order = SuccessOrder::TelemetryFirst, .failure_prefix = "Start error: ", .reboot_flag = RebootFlag::Set}},
    {"start_when_not_known_installed", plan_for_start(false),
     {.install = true, .force_install = false, .report_install_started = false, .server_start_as_step = true,
      .notice = StartNotice::InstallSuccessIfRan, .enable_launch_at_login = false,
      .order = SuccessOrder::TelemetryFirst, .failure_prefix = "Start error: ", .reboot_flag = RebootFlag::Set}},
    {"retry", plan_for_retry(),
     {.install = true, .force_install = true, .report_install_started = true, .server_start_as_step = true,
      .notice = StartNotice::InstallSuccess, .enable_launch_at_login = true, .order = SuccessOrder::TelemetryFirst,
      .failure_prefix = "Reinstall error: ", .reboot_flag = RebootFlag::Set}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cases, WorkerPlans, testing::ValuesIn(kPlanCases), test::CaseName{});

enum class FlowWorker { Startup, Start, Retry, Reinstall };

struct FlowFixtureParts {
  explicit FlowFixtureParts(std::vector<std::string> args)
      : t({.args = std::move(args), .temp_dir = "/tmp-test", .processes = &processes}) {
    processes.set_script([this](const ProcessSpec& spec) {
      t.trace.add(flow_start_label(spec));
      return wsl.script()(spec);
    });
    // Every host answers.
    t.http.respond_with(
        [](const HttpRequest&) { return Result<HttpResponse>(HttpResponse{.status = 200, .body = {}}); });
  }

  void use_script_address() {
    t.app.state.install_params.write({.brand_name = {}, .command_name = {}, .script_url = "https://h/i.ps1"});
  }
  // The install script ends with 0 but leaves the phase that asks for a restart.
  void script_needs_restart() {
    wsl.on_install([this](const ProcessSpec&) {
      t.registry.put(Hive::CurrentUser, kInstallKey, "InstallPhase", "wsl-pending");
      return FakeRun{};
    });
  }
  void script_exits_with(std::int32_t code) {
    wsl.on_install([code](const ProcessSpec&) { return FakeRun{.exit_code = code}; });
  }

  // The event types of the telemetry sent, in alphabetical order (they leave on threads
  // of their own, so their order among each other is not fixed).
  std::vector<std::string> telemetry_sent() const {
    std::vector<std::string> types;
    for (const HttpRequest& request : t.http.requests()) {
      if (request.url.find(kInstallEventPath) == std::string::npos) continue;
      types.push_back(Json::parse(request.body).at("event_type").get<std::string>());
    }
    std::sort(types.begin(), types.end());
    return types;
  }

  test::FakeProcesses processes;
  test::TestApp t;
  test::FakeWsl wsl{t.tcp};
};

struct FlowCase {
  const char* name;
  FlowWorker worker;
  std::vector<std::string> args;  // the program's arguments (start-up worker)
  void (*arrange)(FlowFixtureParts&);
  const char* trace;  // one line a step
  std::vector<std::string> telemetry;
  bool reboot_pending;
  InstalledCache installed_after;
  bool keep_awake;
};

void PrintTo(const FlowCase& flow_case, std::ostream* out) { *out << flow_case.name; }

// The install log's path as the flow cases write it, in the temporary folder of the fixture.
constexpr std::string_view kFlowWrittenLogPath = "/tmp-test/morrowdesk_install.log";

// A flow case's trace with the install log's path as this platform joins it (a backslash
// before the file name on Windows): as it is on the diagnostic line, JSON-escaped in an event.
std::string flow_trace_on_this_platform(std::string_view written) {
  const std::string path = join_path("/tmp-test", kInstallLogFileName);
  const std::string quoted = Json(path).dump();
  const std::string in_event = quoted.substr(1, quoted.size() - 2);
  std::string out;
  std::size_t start = 0;
  while (start < written.size()) {
    const std::size_t end = std::min(written.find('\n', start), written.size());
    std::string line(written.substr(start, end - start));
    const std::string& replacement = line.starts_with("event ") ? in_event : path;
    for (std::size_t at = line.find(kFlowWrittenLogPath); at != std::string::npos;
         at = line.find(kFlowWrittenLogPath, at + replacement.size())) {
      line.replace(at, kFlowWrittenLogPath.size(), replacement);
    }
    out += line;
    if (end < written.size()) out += '\n';
    start = end + 1;
  }
  return out;
}

const std::vector<std::string> kFlowInstallArgs = {"--start-install", "--brand-name=Acme", "--command-name=acme",
                                                   "--script-url=https://h/i.ps1"};

class StartFlows : public testing::TestWithParam<FlowCase> {};

TEST_P(StartFlows, KeepTheirTraceTelemetryAndStoredValues) {
  const FlowCase& c = GetParam();
  FlowFixtureParts f(c.args);
  c.arrange(f);
  f.t.shell.create_tray();
  f.t.trace.clear();
  switch (c.worker) {
    case FlowWorker::Startup:
      run_startup_worker(f.t.app, compute_startup_flags(f.t.app));
      break;
    case FlowWorker::Start:
      start_server(f.t.app);
      break;
    case FlowWorker::Retry:
      retry_install(f.t.app);
      break;
    case FlowWorker::Reinstall:
      reinstall(f.t.app);
      break;
  }
  f.t.app.workers.join_all();

  // The machine policies and the user's telemetry switch are read afresh before each
  // action they govern; where those reads fall is no part of a flow.
  const std::vector<std::string> policy_reads = {"registry open_read " + std::string(kPoliciesKey),
                                                 "registry open_read " + std::string(kUserSettingsPath)};
  std::string trace;
  for (const std::string& line : f.t.trace.lines()) {
    if (std::find(policy_reads.begin(), policy_reads.end(), line) != policy_reads.end()) continue;
    for (const char ch : line) trace += ch == '\n' ? std::string("\\n") : std::string(1, ch);
    trace += "\n";
  }
  EXPECT_EQ(trace, flow_trace_on_this_platform(c.trace));
  EXPECT_EQ(f.telemetry_sent(), c.telemetry);
  EXPECT_EQ(f.t.app.state.reboot_pending, c.reboot_pending);
  EXPECT_EQ(f.t.app.state.installed.read_or(InstalledCache::Undetermined), c.installed_after);
  EXPECT_EQ(f.t.app.state.keep_awake, c.keep_awake);
  EXPECT_EQ(f.t.app.state.server_action.read_or(ServerAction::Stopping), ServerAction::Idle);
}

// clang-format off
const FlowCase kFlowCases[] = {
    {.name = "startup_first_install",
     .worker = FlowWorker::Startup,
     .args = kFlowInstallArgs,
     .arrange = [](FlowFixtureParts&) {},
     .trace = R"trace(registry open_read Software\Morrowdesk\Install
stderr [morrowdesk] install log: /tmp-test/morrowdesk_install.log\n
start wsl installed check
event initial-state {"installed":false,"server_running":false,"starting":true,"has_install_params":true,"network_error":false}
window show
window focus
start wsl probe
autostart query
tray start: Starting... (disabled)
registry open_read SOFTWARE\Microsoft\Windows NT\CurrentVersion
event install-log "==> Log file: /tmp-test/morrowdesk_install.log"
event install-step {"step":1,"total":2,"label":"Running installer"}
event install-log "==> Running install.ps1..."
start powershell install script
event install-log "Installing Morrowdesk..."
event install-log "Installed."
registry open_read Software\Morrowdesk\Install
event install-step {"step":2,"total":2,"label":"Done"}
registry create_write Software\Microsoft\Windows\CurrentVersion\RunOnce
registry delete KestroInstall
registry create_write Software\Morrowdesk\Install
registry delete InstallPhase
registry delete BrandName
registry delete CommandName
event install-step {"step":6,"total":6,"label":"Starting server"}
start wsl probe
start wsl launch
start wsl probe
keep-awake on
start wsl probe
autostart query
autostart enable
registry open_read SOFTWARE\Microsoft\Windows NT\CurrentVersion
event install-success true
start wsl probe
event server-status true
start wsl probe
autostart query
tray start: Start (disabled)
)trace",
     .telemetry = {"install_started", "install_succeeded"},
     .reboot_pending = false,
     .installed_after = InstalledCache::Installed,
     .keep_awake = true},
    {.name = "startup_installed_starts_the_server",
     .worker = FlowWorker::Startup,
     .args = {},
     .arrange = [](FlowFixtureParts& f) { f.wsl.installed = true; },
     .trace = R"trace(registry open_read Software\Morrowdesk\Install
stderr [morrowdesk] install log: /tmp-test/morrowdesk_install.log\n
registry open_read Software\Morrowdesk\Install
start wsl installed check
start wsl probe
event initial-state {"installed":true,"server_running":false,"starting":false,"has_install_params":false,"network_error":false}
start wsl probe
autostart query
tray start: Starting... (disabled)
start wsl probe
start wsl launch
start wsl probe
keep-awake on
start wsl probe
event show-dashboard true
start wsl probe
event server-status true
start wsl probe
autostart query
tray start: Start (disabled)
)trace",
     .telemetry = {},
     .reboot_pending = false,
     .installed_after = InstalledCache::Installed,
     .keep_awake = true},
    {.name = "startup_start_flag_when_installed_skips_the_script",
     .worker = FlowWorker::Startup,
     .args = kFlowInstallArgs,
     .arrange = [](FlowFixtureParts& f) { f.wsl.installed = true; },
     .trace = R"trace(registry open_read Software\Morrowdesk\Install
stderr [morrowdesk] install log: /tmp-test/morrowdesk_install.log\n
start wsl installed check
start wsl probe
event initial-state {"installed":true,"server_running":false,"starting":true,"has_install_params":true,"network_error":false}
window show
window focus
start wsl probe
autostart query
tray start: Starting... (disabled)
registry open_read SOFTWARE\Microsoft\Windows NT\CurrentVersion
event install-log "==> Log file: /tmp-test/morrowdesk_install.log"
event install-step {"step":6,"total":6,"label":"Starting server"}
start wsl probe
start wsl launch
start wsl probe
keep-awake on
start wsl probe
autostart query
autostart enable
registry open_read SOFTWARE\Microsoft\Windows NT\CurrentVersion
event install-success true
start wsl probe
event server-status true
start wsl probe
autostart query
tray start: Start (disabled)
)trace",
     .telemetry = {"install_started", "install_succeeded"},
     .reboot_pending = false,
     .installed_after = InstalledCache::Installed,
     .keep_awake = true},
    {.name = "startup_install_needs_restart",
     .worker = FlowWorker::Startup,
     .args = kFlowInstallArgs,
     .arrange = [](FlowFixtureParts& f) { f.script_needs_restart(); },
     .trace = R"trace(registry open_read Software\Morrowdesk\Install
stderr [morrowdesk] install log: /tmp-test/morrowdesk_install.log\n
start wsl installed check
event initial-state {"installed":false,"server_running":false,"starting":true,"has_install_params":true,"network_error":false}
window show
window focus
start wsl probe
autostart query
tray start: Starting... (disabled)
registry open_read SOFTWARE\Microsoft\Windows NT\CurrentVersion
event install-log "==> Log file: /tmp-test/morrowdesk_install.log"
event install-step {"step":1,"total":2,"label":"Running installer"}
event install-log "==> Running install.ps1..."
start powershell install script
registry open_read Software\Morrowdesk\Install
autostart launch program
registry create_write Software\Microsoft\Windows\CurrentVersion\RunOnce
registry create_write Software\Morrowdesk\Install
registry set BrandName=Acme
registry set CommandName=acme
registry set ScriptUrl=https://h/i.ps1
registry set KestroInstall="/opt/morrowdesk/morrowdesk-installer" --resume-install --brand-name=Acme --command-name=acme --script-url=https://h/i.ps1
autostart query
event install-log "==> Installation will resume automatically after restart."
event install-reboot "Restart required. Please click the Restart Now button on the right to continue installation."
start wsl probe
event server-status false
start wsl probe
autostart query
tray start: Start
)trace",
     .telemetry = {"install_started"},
     .reboot_pending = false,
     .installed_after = InstalledCache::NotInstalled,
     .keep_awake = false},
    {.name = "startup_install_fails",
     .worker = FlowWorker::Startup,
     .args = kFlowInstallArgs,
     .arrange = [](FlowFixtureParts& f) { f.script_exits_with(1); },
     .trace = R"trace(registry open_read Software\Morrowdesk\Install
stderr [morrowdesk] install log: /tmp-test/morrowdesk_install.log\n
start wsl installed check
event initial-state {"installed":false,"server_running":false,"starting":true,"has_install_params":true,"network_error":false}
window show
window focus
start wsl probe
autostart query
tray start: Starting... (disabled)
registry open_read SOFTWARE\Microsoft\Windows NT\CurrentVersion
event install-log "==> Log file: /tmp-test/morrowdesk_install.log"
event install-step {"step":1,"total":2,"label":"Running installer"}
event install-log "==> Running install.ps1..."
start powershell install script
registry open_read SOFTWARE\Microsoft\Windows NT\CurrentVersion
start wsl newest server log
event install-error "install.ps1 exited with code 1"
start wsl probe
event server-status false
start wsl probe
autostart query
tray start: Start
)trace",
     .telemetry = {"install_failed", "install_started"},
     .reboot_pending = false,
     .installed_after = InstalledCache::NotInstalled,
     .keep_awake = false},
    {.name = "startup_server_exits_at_once",
     .worker = FlowWorker::Startup,
     .args = {},
     .arrange = [](FlowFixtureParts& f) {
       f.wsl.installed = true;
       f.wsl.launch_exits = true;
     },
     .trace = R"trace(registry open_read Software\Morrowdesk\Install
stderr [morrowdesk] install log: /tmp-test/morrowdesk_install.log\n
registry open_read Software\Morrowdesk\Install
start wsl installed check
start wsl probe
event initial-state {"installed":true,"server_running":false,"starting":false,"has_install_params":false,"network_error":false}
start wsl probe
autostart query
tray start: Starting... (disabled)
start wsl probe
start wsl launch
start wsl probe
registry open_read SOFTWARE\Microsoft\Windows NT\CurrentVersion
start wsl newest server log
event install-error "Process exited unexpectedly with status: exit code: 1"
start wsl probe
event server-status false
start wsl probe
autostart query
tray start: Start
)trace",
     .telemetry = {"install_failed"},
     .reboot_pending = false,
     .installed_after = InstalledCache::Installed,
     .keep_awake = false},
    {.name = "startup_forced_install_then_server_exits",
     .worker = FlowWorker::Startup,
     .args = {"--force-reinstall", "--script-url=https://h/i.ps1"},
     .arrange = [](FlowFixtureParts& f) {
       f.wsl.installed = true;
       f.wsl.launch_exits = true;
     },
     .trace = R"trace(registry open_read Software\Morrowdesk\Install
stderr [morrowdesk] install log: /tmp-test/morrowdesk_install.log\n
start wsl installed check
start wsl probe
event initial-state {"installed":true,"server_running":false,"starting":false,"has_install_params":false,"network_error":false}
window show
window focus
start wsl probe
autostart query
tray start: Starting... (disabled)
registry open_read SOFTWARE\Microsoft\Windows NT\CurrentVersion
event install-log "==> Log file: /tmp-test/morrowdesk_install.log"
event install-step {"step":1,"total":2,"label":"Running installer"}
event install-log "==> Running install.ps1..."
start powershell install script
event install-log "Installing Morrowdesk..."
event install-log "Installed."
registry open_read Software\Morrowdesk\Install
event install-step {"step":2,"total":2,"label":"Done"}
registry create_write Software\Microsoft\Windows\CurrentVersion\RunOnce
registry delete KestroInstall
registry create_write Software\Morrowdesk\Install
registry delete InstallPhase
registry delete BrandName
registry delete CommandName
event install-step {"step":6,"total":6,"label":"Starting server"}
start wsl probe
start wsl launch
start wsl probe
event install-log "[error] Process exited unexpectedly with status: exit code: 1"
registry open_read SOFTWARE\Microsoft\Windows NT\CurrentVersion
start wsl newest server log
event install-error "Process exited unexpectedly with status: exit code: 1"
start wsl probe
event server-status false
start wsl probe
autostart query
tray start: Start
)trace",
     .telemetry = {"install_failed", "install_started"},
     .reboot_pending = false,
     .installed_after = InstalledCache::Installed,
     .keep_awake = false},
    {.name = "start_when_installed",
     .worker = FlowWorker::Start,
     .args = {},
     .arrange = [](FlowFixtureParts& f) { f.t.app.state.installed.write(InstalledCache::Installed); },
     .trace = R"trace(start wsl probe
autostart query
tray start: Starting... (disabled)
event install-step {"step":6,"total":6,"label":"Starting server"}
start wsl probe
start wsl launch
start wsl probe
keep-awake on
start wsl probe
event server-status true
start wsl probe
autostart query
tray start: Start (disabled)
)trace",
     .telemetry = {},
     .reboot_pending = false,
     .installed_after = InstalledCache::Installed,
     .keep_awake = true},
    {.name = "start_installs_first",
     .worker = FlowWorker::Start,
     .args = {},
     .arrange = [](FlowFixtureParts& f) { f.use_script_address(); },
     .trace = R"trace(start wsl probe
autostart query
tray start: Starting... (disabled)
event install-log "==> Log file: /tmp-test/morrowdesk_install.log"
start wsl installed check
event install-step {"step":1,"total":2,"label":"Running installer"}
event install-log "==> Running install.ps1..."
start powershell install script
event install-log "Installing Morrowdesk..."
event install-log "Installed."
registry open_read Software\Morrowdesk\Install
event install-step {"step":2,"total":2,"label":"Done"}
registry create_write Software\Microsoft\Windows\CurrentVersion\RunOnce
registry delete KestroInstall
registry create_write Software\Morrowdesk\Install
registry delete InstallPhase
registry delete BrandName
registry delete CommandName
event install-step {"step":6,"total":6,"label":"Starting server"}
start wsl probe
start wsl launch
start wsl probe
keep-awake on
registry open_read SOFTWARE\Microsoft\Windows NT\CurrentVersion
start wsl probe
event install-success true
start wsl probe
event server-status true
start wsl probe
autostart query
tray start: Start (disabled)
)trace",
     .telemetry = {"install_succeeded"},
     .reboot_pending = false,
     .installed_after = InstalledCache::Installed,
     .keep_awake = true},
    {.name = "start_finds_it_installed",
     .worker = FlowWorker::Start,
     .args = {},
     .arrange = [](FlowFixtureParts& f) {
       f.use_script_address();
       f.wsl.installed = true;
     },
     .trace = R"trace(start wsl probe
autostart query
tray start: Starting... (disabled)
event install-log "==> Log file: /tmp-test/morrowdesk_install.log"
start wsl installed check
event install-step {"step":6,"total":6,"label":"Starting server"}
start wsl probe
start wsl launch
start wsl probe
keep-awake on
start wsl probe
event server-status true
start wsl probe
autostart query
tray start: Start (disabled)
)trace",
     .telemetry = {},
     .reboot_pending = false,
     .installed_after = InstalledCache::Installed,
     .keep_awake = true},
    {.name = "start_install_needs_restart",
     .worker = FlowWorker::Start,
     .args = {},
     .arrange = [](FlowFixtureParts& f) {
       f.use_script_address();
       f.t.autostart.enabled = true;
       f.script_needs_restart();
     },
     .trace = R"trace(start wsl probe
autostart query
tray start: Starting... (disabled)
event install-log "==> Log file: /tmp-test/morrowdesk_install.log"
start wsl installed check
event install-step {"step":1,"total":2,"label":"Running installer"}
event install-log "==> Running install.ps1..."
start powershell install script
registry open_read Software\Morrowdesk\Install
autostart launch program
registry create_write Software\Microsoft\Windows\CurrentVersion\RunOnce
registry create_write Software\Morrowdesk\Install
registry delete BrandName
registry delete CommandName
registry set ScriptUrl=https://h/i.ps1
registry set KestroInstall="/opt/morrowdesk/morrowdesk-installer" --resume-install --script-url=https://h/i.ps1
autostart query
autostart disable
event install-log "==> Temporarily disabled autostart to avoid duplicate startup after reboot."
event install-log "==> Installation will resume automatically after restart."
stderr Start error: REBOOT_REQUIRED\n
event install-reboot "Restart required. Please click the Restart Now button on the right to continue installation."
start wsl probe
event server-status false
start wsl probe
autostart query
tray start: Start (disabled)
)trace",
     .telemetry = {},
     .reboot_pending = true,
     .installed_after = InstalledCache::NotInstalled,
     .keep_awake = false},
    {.name = "start_install_disk_error",
     .worker = FlowWorker::Start,
     .args = {},
     .arrange = [](FlowFixtureParts& f) {
       f.use_script_address();
       f.script_exits_with(3);
     },
     .trace = R"trace(start wsl probe
autostart query
tray start: Starting... (disabled)
event install-log "==> Log file: /tmp-test/morrowdesk_install.log"
start wsl installed check
event install-step {"step":1,"total":2,"label":"Running installer"}
event install-log "==> Running install.ps1..."
start powershell install script
stderr Start error: DISK_ERROR\n
event install-error "DISK_ERROR"
start wsl probe
event server-status false
start wsl probe
autostart query
tray start: Start
)trace",
     .telemetry = {},
     .reboot_pending = false,
     .installed_after = InstalledCache::NotInstalled,
     .keep_awake = false},
    {.name = "start_server_exits_at_once",
     .worker = FlowWorker::Start,
     .args = {},
     .arrange = [](FlowFixtureParts& f) {
       f.t.app.state.installed.write(InstalledCache::Installed);
       f.wsl.launch_exits = true;
     },
     .trace = R"trace(start wsl probe
autostart query
tray start: Starting... (disabled)
event install-step {"step":6,"total":6,"label":"Starting server"}
start wsl probe
start wsl launch
start wsl probe
event install-log "[error] Process exited unexpectedly with status: exit code: 1"
stderr Start error: Process exited unexpectedly with status: exit code: 1\n
registry open_read SOFTWARE\Microsoft\Windows NT\CurrentVersion
start wsl newest server log
event install-error "Process exited unexpectedly with status: exit code: 1"
start wsl probe
event server-status false
start wsl probe
autostart query
tray start: Start
)trace",
     .telemetry = {"install_failed"},
     .reboot_pending = false,
     .installed_after = InstalledCache::Installed,
     .keep_awake = false},
    {.name = "retry_installs_and_starts",
     .worker = FlowWorker::Retry,
     .args = {},
     .arrange = [](FlowFixtureParts& f) {
       f.use_script_address();
       f.t.app.state.installed.write(InstalledCache::Installed);
     },
     .trace = R"trace(start wsl probe
autostart query
tray start: Starting... (disabled)
registry open_read SOFTWARE\Microsoft\Windows NT\CurrentVersion
event install-log "==> Log file: /tmp-test/morrowdesk_install.log"
event install-step {"step":1,"total":2,"label":"Running installer"}
event install-log "==> Running install.ps1..."
start powershell install script
event install-log "Installing Morrowdesk..."
event install-log "Installed."
registry open_read Software\Morrowdesk\Install
event install-step {"step":2,"total":2,"label":"Done"}
registry create_write Software\Microsoft\Windows\CurrentVersion\RunOnce
registry delete KestroInstall
registry create_write Software\Morrowdesk\Install
registry delete InstallPhase
registry delete BrandName
registry delete CommandName
event install-step {"step":6,"total":6,"label":"Starting server"}
start wsl probe
start wsl launch
start wsl probe
keep-awake on
registry open_read SOFTWARE\Microsoft\Windows NT\CurrentVersion
autostart query
autostart enable
start wsl probe
event install-success true
start wsl probe
event server-status true
start wsl probe
autostart query
tray start: Start (disabled)
)trace",
     .telemetry = {"install_started", "install_succeeded"},
     .reboot_pending = false,
     .installed_after = InstalledCache::Installed,
     .keep_awake = true},
    {.name = "retry_with_launch_at_login_on",
     .worker = FlowWorker::Retry,
     .args = {},
     .arrange = [](FlowFixtureParts& f) {
       f.use_script_address();
       f.t.autostart.enabled = true;
     },
     .trace = R"trace(start wsl probe
autostart query
tray start: Starting... (disabled)
registry open_read SOFTWARE\Microsoft\Windows NT\CurrentVersion
event install-log "==> Log file: /tmp-test/morrowdesk_install.log"
event install-step {"step":1,"total":2,"label":"Running installer"}
event install-log "==> Running install.ps1..."
start powershell install script
event install-log "Installing Morrowdesk..."
event install-log "Installed."
registry open_read Software\Morrowdesk\Install
event install-step {"step":2,"total":2,"label":"Done"}
registry create_write Software\Microsoft\Windows\CurrentVersion\RunOnce
registry delete KestroInstall
registry create_write Software\Morrowdesk\Install
registry delete InstallPhase
registry delete BrandName
registry delete CommandName
event install-step {"step":6,"total":6,"label":"Starting server"}
start wsl probe
start wsl launch
start wsl probe
keep-awake on
registry open_read SOFTWARE\Microsoft\Windows NT\CurrentVersion
autostart query
start wsl probe
event install-success true
start wsl probe
event server-status true
start wsl probe
autostart query
tray start: Start (disabled)
)trace",
     .telemetry = {"install_started", "install_succeeded"},
     .reboot_pending = false,
     .installed_after = InstalledCache::Installed,
     .keep_awake = true},
    {.name = "retry_install_needs_restart",
     .worker = FlowWorker::Retry,
     .args = {},
     .arrange = [](FlowFixtureParts& f) {
       f.use_script_address();
       f.script_needs_restart();
     },
     .trace = R"trace(start wsl probe
autostart query
tray start: Starting... (disabled)
registry open_read SOFTWARE\Microsoft\Windows NT\CurrentVersion
event install-log "==> Log file: /tmp-test/morrowdesk_install.log"
event install-step {"step":1,"total":2,"label":"Running installer"}
event install-log "==> Running install.ps1..."
start powershell install script
registry open_read Software\Morrowdesk\Install
autostart launch program
registry create_write Software\Microsoft\Windows\CurrentVersion\RunOnce
registry create_write Software\Morrowdesk\Install
registry delete BrandName
registry delete CommandName
registry set ScriptUrl=https://h/i.ps1
registry set KestroInstall="/opt/morrowdesk/morrowdesk-installer" --resume-install --script-url=https://h/i.ps1
autostart query
event install-log "==> Installation will resume automatically after restart."
stderr Reinstall error: REBOOT_REQUIRED\n
event install-reboot "Restart required. Please click the Restart Now button on the right to continue installation."
start wsl probe
event server-status false
start wsl probe
autostart query
tray start: Start (disabled)
)trace",
     .telemetry = {"install_started"},
     .reboot_pending = true,
     .installed_after = InstalledCache::Undetermined,
     .keep_awake = false},
    {.name = "reinstall_network_error",
     .worker = FlowWorker::Reinstall,
     .args = {},
     .arrange = [](FlowFixtureParts& f) {
       f.use_script_address();
       f.script_exits_with(2);
     },
     .trace = R"trace(start wsl probe
autostart query
tray start: Starting... (disabled)
registry open_read SOFTWARE\Microsoft\Windows NT\CurrentVersion
event install-log "==> Log file: /tmp-test/morrowdesk_install.log"
event install-step {"step":1,"total":2,"label":"Running installer"}
event install-log "==> Running install.ps1..."
start powershell install script
stderr Reinstall error: NETWORK_ERROR\n
event install-error "NETWORK_ERROR"
start wsl probe
event server-status false
start wsl probe
autostart query
tray start: Start
)trace",
     .telemetry = {"install_started"},
     .reboot_pending = false,
     .installed_after = InstalledCache::Undetermined,
     .keep_awake = false},
    {.name = "reinstall_then_server_exits",
     .worker = FlowWorker::Reinstall,
     .args = {},
     .arrange = [](FlowFixtureParts& f) {
       f.use_script_address();
       f.wsl.launch_exits = true;
     },
     .trace = R"trace(start wsl probe
autostart query
tray start: Starting... (disabled)
registry open_read SOFTWARE\Microsoft\Windows NT\CurrentVersion
event install-log "==> Log file: /tmp-test/morrowdesk_install.log"
event install-step {"step":1,"total":2,"label":"Running installer"}
event install-log "==> Running install.ps1..."
start powershell install script
event install-log "Installing Morrowdesk..."
event install-log "Installed."
registry open_read Software\Morrowdesk\Install
event install-step {"step":2,"total":2,"label":"Done"}
registry create_write Software\Microsoft\Windows\CurrentVersion\RunOnce
registry delete KestroInstall
registry create_write Software\Morrowdesk\Install
registry delete InstallPhase
registry delete BrandName
registry delete CommandName
event install-step {"step":6,"total":6,"label":"Starting server"}
start wsl probe
start wsl launch
start wsl probe
event install-log "[error] Process exited unexpectedly with status: exit code: 1"
stderr Reinstall error: Process exited unexpectedly with status: exit code: 1\n
registry open_read SOFTWARE\Microsoft\Windows NT\CurrentVersion
start wsl newest server log
event install-error "Process exited unexpectedly with status: exit code: 1"
start wsl probe
event server-status false
start wsl probe
autostart query
tray start: Start
)trace",
     .telemetry = {"install_failed", "install_started"},
     .reboot_pending = false,
     .installed_after = InstalledCache::Installed,
     .keep_awake = false},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cases, StartFlows, testing::ValuesIn(kFlowCases), test::CaseName{});

}  // namespace
}  // namespace md
