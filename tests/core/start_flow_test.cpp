// The three workers that install and start the server (the start-up worker, the start
// worker and the retry worker): the plan each one builds, and each followed through a
// success and its failures. Every flow case pins the whole ordered trace of what the
// worker asked of the page, the tray, the registry, WSL, PowerShell, launch at login and
// power management, the telemetry it sent and the values it left behind.

#include <algorithm>
#include <initializer_list>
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
  std::string trace;  // one line a step, written with the install log where the fixture puts it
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
  EXPECT_EQ(f.t.app.state.installed.load(), c.installed_after);
  EXPECT_EQ(f.t.app.state.keep_awake, c.keep_awake);
  EXPECT_EQ(f.t.app.state.server_action.load(), ServerAction::Idle);
}

// The lines each step of a flow leaves in the trace, every line ending with a newline. A case
// lists the steps of its flow in order, and the whole trace it adds up to is compared.
namespace flow_steps {

std::string lines(std::initializer_list<std::string_view> each) {
  std::string out;
  for (const std::string_view line : each) {
    out += line;
    out += '\n';
  }
  return out;
}

std::string join(std::initializer_list<std::string_view> steps) {
  std::string out;
  for (const std::string_view step : steps) out += step;
  return out;
}

// The installation's registry key read: the phase a script left, the entries for a resumed run.
const std::string kInstallKeyRead = lines({R"(registry open_read Software\Morrowdesk\Install)"});
// The start-up worker reads what an earlier run left for it and names the install log.
const std::string kStartupBegins =
    kInstallKeyRead + lines({R"(stderr [morrowdesk] install log: /tmp-test/morrowdesk_install.log\n)"});
const std::string kInstalledCheck = lines({"start wsl installed check"});
const std::string kProbe = lines({"start wsl probe"});
const std::string kWindowShown = lines({"window show", "window focus"});
const std::string kLaunchAtLoginQuery = lines({"autostart query"});
const std::string kLaunchAtLoginEnabled = kLaunchAtLoginQuery + lines({"autostart enable"});
// Telemetry describes the system once, before its first event.
const std::string kSystemRead = lines({R"(registry open_read SOFTWARE\Microsoft\Windows NT\CurrentVersion)"});
const std::string kLogFileNamed = lines({R"(event install-log "==> Log file: /tmp-test/morrowdesk_install.log")"});
// Step 1 of 2: the install script runs.
const std::string kScriptRuns =
    lines({R"(event install-step {"step":1,"total":2,"label":"Running installer"})",
           R"(event install-log "==> Running install.ps1...")", "start powershell install script"});
// The script ends well: its output, the phase it left read, step 2 of 2, and the entries that
// would resume it after a restart cleared.
const std::string kScriptSucceeds =
    lines({R"(event install-log "Installing Morrowdesk...")", R"(event install-log "Installed.")"}) + kInstallKeyRead +
    lines({R"(event install-step {"step":2,"total":2,"label":"Done"})",
           R"(registry create_write Software\Microsoft\Windows\CurrentVersion\RunOnce)",
           "registry delete KestroInstall", R"(registry create_write Software\Morrowdesk\Install)",
           "registry delete InstallPhase", "registry delete BrandName", "registry delete CommandName"});
const std::string kServerStartStep = lines({R"(event install-step {"step":6,"total":6,"label":"Starting server"})"});
// The server is launched between two probes.
const std::string kLaunch = kProbe + lines({"start wsl launch"}) + kProbe;
const std::string kKeepAwake = lines({"keep-awake on"});
const std::string kInstallSuccess = lines({"event install-success true"});
const std::string kShowDashboard = lines({"event show-dashboard true"});
constexpr std::string_view kServerExitedText = "Process exited unexpectedly with status: exit code: 1";
// The launched server ended at once, told in the install log when the start is a step.
const std::string kServerExitedLogged =
    lines({R"(event install-log "[error] )" + std::string(kServerExitedText) + "\""});
// The install_failed event carries the newest server log.
const std::string kFailureTelemetry = kSystemRead + lines({"start wsl newest server log"});
// The script left the phase that asks for a restart: the program is set to run again once and
// the entries that resume the installation are written.
const std::string kRestartPrepared =
    kInstallKeyRead +
    lines({"autostart launch program", R"(registry create_write Software\Microsoft\Windows\CurrentVersion\RunOnce)",
           R"(registry create_write Software\Morrowdesk\Install)"});
// Launch at login is switched off until the resumed installation ends, so the program does
// not start twice after the restart.
const std::string kLaunchAtLoginPaused =
    lines({"autostart disable",
           R"(event install-log "==> Temporarily disabled autostart to avoid duplicate startup after reboot.")"});
const std::string kResumeAnnounced =
    lines({R"(event install-log "==> Installation will resume automatically after restart.")"});
const std::string kRebootAsked = lines(
    {R"(event install-reboot "Restart required. Please click the Restart Now button on the right to continue installation.")"});

// The start-up event for the page (the server never runs yet in these flows).
std::string initial_state(bool installed, bool starting, bool has_install_params) {
  const auto text = [](bool value) { return value ? std::string("true") : std::string("false"); };
  return lines({R"(event initial-state {"installed":)" + text(installed) + R"(,"server_running":false,"starting":)" +
                text(starting) + R"(,"has_install_params":)" + text(has_install_params) +
                R"(,"network_error":false})"});
}

// The tray's Start item, after the worker looked whether the server runs and at launch at login.
std::string tray_start(std::string_view label) {
  return kProbe + kLaunchAtLoginQuery + lines({"tray start: " + std::string(label)});
}

// The worker's closing report: the server probed and its state sent to the page.
std::string server_status(bool running) {
  return kProbe + lines({std::string("event server-status ") + (running ? "true" : "false")});
}

// The failure on the diagnostic output, after the worker's prefix.
std::string failure_noted(std::string_view prefix, std::string_view reason) {
  return lines({"stderr " + std::string(prefix) + std::string(reason) + R"(\n)"});
}

std::string install_error(std::string_view reason) {
  return lines({"event install-error \"" + std::string(reason) + "\""});
}

// The resume entries: the brand and command names the start-up worker was given, or none.
std::string resume_entries_written(bool with_names) {
  const std::string names = with_names ? " --brand-name=Acme --command-name=acme" : "";
  return (with_names ? lines({"registry set BrandName=Acme", "registry set CommandName=acme"})
                     : lines({"registry delete BrandName", "registry delete CommandName"})) +
         lines({"registry set ScriptUrl=https://h/i.ps1",
                R"(registry set KestroInstall="/opt/morrowdesk/morrowdesk-installer" --resume-install)" + names +
                    " --script-url=https://h/i.ps1"});
}

const std::string kTrayStarting = tray_start("Starting... (disabled)");
// The start-up worker with an installation to run: the window comes up and the tray shows it busy.
const std::string kStartupInstallBegins =
    join({kStartupBegins, kInstalledCheck, initial_state(false, true, true), kWindowShown, kTrayStarting});
// After a successful start: the server's state reported, Start stays off while it runs.
const std::string kRunningAtTheEnd = server_status(true) + tray_start("Start (disabled)");
const std::string kStoppedAtTheEnd = server_status(false) + tray_start("Start");
// A restart is pending: Start stays off until the machine restarts.
const std::string kRestartPendingAtTheEnd = server_status(false) + tray_start("Start (disabled)");

}  // namespace flow_steps

std::vector<FlowCase> flow_cases() {
  using namespace flow_steps;  // the table reads as a list of steps
  // clang-format off
  return {
    {.name = "startup_first_install",
     .worker = FlowWorker::Startup,
     .args = kFlowInstallArgs,
     .arrange = [](FlowFixtureParts&) {},
     .trace = join({kStartupInstallBegins, kSystemRead, kLogFileNamed, kScriptRuns, kScriptSucceeds, kServerStartStep,
                    kLaunch, kKeepAwake, kProbe, kLaunchAtLoginEnabled, kSystemRead, kInstallSuccess,
                    kRunningAtTheEnd}),
     .telemetry = {"install_started", "install_succeeded"},
     .reboot_pending = false,
     .installed_after = InstalledCache::Installed,
     .keep_awake = true},
    {.name = "startup_installed_starts_the_server",
     .worker = FlowWorker::Startup,
     .args = {},
     .arrange = [](FlowFixtureParts& f) { f.wsl.installed = true; },
     .trace = join({kStartupBegins, kInstallKeyRead, kInstalledCheck, kProbe, initial_state(true, false, false),
                    kTrayStarting, kLaunch, kKeepAwake, kProbe, kShowDashboard, kRunningAtTheEnd}),
     .telemetry = {},
     .reboot_pending = false,
     .installed_after = InstalledCache::Installed,
     .keep_awake = true},
    {.name = "startup_start_flag_when_installed_skips_the_script",
     .worker = FlowWorker::Startup,
     .args = kFlowInstallArgs,
     .arrange = [](FlowFixtureParts& f) { f.wsl.installed = true; },
     .trace = join({kStartupBegins, kInstalledCheck, kProbe, initial_state(true, true, true), kWindowShown,
                    kTrayStarting, kSystemRead, kLogFileNamed, kServerStartStep, kLaunch, kKeepAwake, kProbe,
                    kLaunchAtLoginEnabled, kSystemRead, kInstallSuccess, kRunningAtTheEnd}),
     .telemetry = {"install_started", "install_succeeded"},
     .reboot_pending = false,
     .installed_after = InstalledCache::Installed,
     .keep_awake = true},
    {.name = "startup_install_needs_restart",
     .worker = FlowWorker::Startup,
     .args = kFlowInstallArgs,
     .arrange = [](FlowFixtureParts& f) { f.script_needs_restart(); },
     .trace = join({kStartupInstallBegins, kSystemRead, kLogFileNamed, kScriptRuns, kRestartPrepared,
                    resume_entries_written(true), kLaunchAtLoginQuery, kResumeAnnounced, kRebootAsked, kStoppedAtTheEnd}),
     .telemetry = {"install_started"},
     .reboot_pending = false,
     .installed_after = InstalledCache::NotInstalled,
     .keep_awake = false},
    {.name = "startup_install_fails",
     .worker = FlowWorker::Startup,
     .args = kFlowInstallArgs,
     .arrange = [](FlowFixtureParts& f) { f.script_exits_with(1); },
     .trace = join({kStartupInstallBegins, kSystemRead, kLogFileNamed, kScriptRuns, kFailureTelemetry,
                    install_error("install.ps1 exited with code 1"), kStoppedAtTheEnd}),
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
     .trace = join({kStartupBegins, kInstallKeyRead, kInstalledCheck, kProbe, initial_state(true, false, false),
                    kTrayStarting, kLaunch, kFailureTelemetry, install_error(kServerExitedText), kStoppedAtTheEnd}),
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
     .trace = join({kStartupBegins, kInstalledCheck, kProbe, initial_state(true, false, false), kWindowShown,
                    kTrayStarting, kSystemRead, kLogFileNamed, kScriptRuns, kScriptSucceeds, kServerStartStep, kLaunch,
                    kServerExitedLogged, kFailureTelemetry, install_error(kServerExitedText), kStoppedAtTheEnd}),
     .telemetry = {"install_failed", "install_started"},
     .reboot_pending = false,
     .installed_after = InstalledCache::Installed,
     .keep_awake = false},
    {.name = "start_when_installed",
     .worker = FlowWorker::Start,
     .args = {},
     .arrange = [](FlowFixtureParts& f) { f.t.app.state.installed.store(InstalledCache::Installed); },
     .trace = join({kTrayStarting, kServerStartStep, kLaunch, kKeepAwake, kRunningAtTheEnd}),
     .telemetry = {},
     .reboot_pending = false,
     .installed_after = InstalledCache::Installed,
     .keep_awake = true},
    {.name = "start_installs_first",
     .worker = FlowWorker::Start,
     .args = {},
     .arrange = [](FlowFixtureParts& f) { f.use_script_address(); },
     .trace = join({kTrayStarting, kLogFileNamed, kInstalledCheck, kScriptRuns, kScriptSucceeds, kServerStartStep,
                    kLaunch, kKeepAwake, kSystemRead, kProbe, kInstallSuccess, kRunningAtTheEnd}),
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
     .trace = join({kTrayStarting, kLogFileNamed, kInstalledCheck, kServerStartStep, kLaunch, kKeepAwake,
                    kRunningAtTheEnd}),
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
     .trace = join({kTrayStarting, kLogFileNamed, kInstalledCheck, kScriptRuns, kRestartPrepared,
                    resume_entries_written(false), kLaunchAtLoginQuery, kLaunchAtLoginPaused, kResumeAnnounced,
                    failure_noted("Start error: ", "REBOOT_REQUIRED"), kRebootAsked, kRestartPendingAtTheEnd}),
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
     .trace = join({kTrayStarting, kLogFileNamed, kInstalledCheck, kScriptRuns,
                    failure_noted("Start error: ", "DISK_ERROR"), install_error("DISK_ERROR"), kStoppedAtTheEnd}),
     .telemetry = {},
     .reboot_pending = false,
     .installed_after = InstalledCache::NotInstalled,
     .keep_awake = false},
    {.name = "start_server_exits_at_once",
     .worker = FlowWorker::Start,
     .args = {},
     .arrange = [](FlowFixtureParts& f) {
       f.t.app.state.installed.store(InstalledCache::Installed);
       f.wsl.launch_exits = true;
     },
     .trace = join({kTrayStarting, kServerStartStep, kLaunch, kServerExitedLogged,
                    failure_noted("Start error: ", kServerExitedText), kFailureTelemetry,
                    install_error(kServerExitedText), kStoppedAtTheEnd}),
     .telemetry = {"install_failed"},
     .reboot_pending = false,
     .installed_after = InstalledCache::Installed,
     .keep_awake = false},
    {.name = "retry_installs_and_starts",
     .worker = FlowWorker::Retry,
     .args = {},
     .arrange = [](FlowFixtureParts& f) {
       f.use_script_address();
       f.t.app.state.installed.store(InstalledCache::Installed);
     },
     .trace = join({kTrayStarting, kSystemRead, kLogFileNamed, kScriptRuns, kScriptSucceeds, kServerStartStep, kLaunch,
                    kKeepAwake, kSystemRead, kLaunchAtLoginEnabled, kProbe, kInstallSuccess, kRunningAtTheEnd}),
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
     .trace = join({kTrayStarting, kSystemRead, kLogFileNamed, kScriptRuns, kScriptSucceeds, kServerStartStep, kLaunch,
                    kKeepAwake, kSystemRead, kLaunchAtLoginQuery, kProbe, kInstallSuccess, kRunningAtTheEnd}),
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
     .trace = join({kTrayStarting, kSystemRead, kLogFileNamed, kScriptRuns, kRestartPrepared,
                    resume_entries_written(false), kLaunchAtLoginQuery, kResumeAnnounced,
                    failure_noted("Reinstall error: ", "REBOOT_REQUIRED"), kRebootAsked, kRestartPendingAtTheEnd}),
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
     .trace = join({kTrayStarting, kSystemRead, kLogFileNamed, kScriptRuns,
                    failure_noted("Reinstall error: ", "NETWORK_ERROR"), install_error("NETWORK_ERROR"),
                    kStoppedAtTheEnd}),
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
     .trace = join({kTrayStarting, kSystemRead, kLogFileNamed, kScriptRuns, kScriptSucceeds, kServerStartStep, kLaunch,
                    kServerExitedLogged, failure_noted("Reinstall error: ", kServerExitedText), kFailureTelemetry,
                    install_error(kServerExitedText), kStoppedAtTheEnd}),
     .telemetry = {"install_failed", "install_started"},
     .reboot_pending = false,
     .installed_after = InstalledCache::Installed,
     .keep_awake = false},
  };
  // clang-format on
}

INSTANTIATE_TEST_SUITE_P(Cases, StartFlows, testing::ValuesIn(flow_cases()), test::CaseName{});

}  // namespace
}  // namespace md
