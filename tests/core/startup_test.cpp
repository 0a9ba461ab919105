/*
 * Drives the start-up path against fakes for the shell, registry, files, HTTP, power and
 * processes, and checks what a user or the system would notice: the emitted events, window
 * actions, processes started and stored state. The flag tests call compute_startup_flags alone,
 * while the worker tests pass its result to run_startup_worker and then read the recorded events
 * in order. The remaining tests cover closing the window, the exit step and the relaunch with
 * elevation. A test sets its arguments, registry values and fake WSL state before the run, because
 * the flags are computed from them at that point.
 */
#include "core/lifecycle/startup.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/install/install_outcome.hpp"
#include "core/lifecycle/elevation.hpp"
#include "core/lifecycle/startup_worker.hpp"
#include "core/server/server_control.hpp"
#include "support/case_name.hpp"
#include "support/fake_wsl.hpp"
#include "support/test_app.hpp"

namespace md {
namespace {

using test::FakeRun;

// Keeps the order of emission and any repeats, so a test can compare the whole sequence instead of
// asking only whether an event occurred.
std::vector<std::string> names(const std::vector<test::EmittedEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.name);
  return out;
}

// Wires a TestApp to scripted processes and a fake WSL. As built, nothing is installed and HTTP
// requests get status 200; a test changes what it needs before calling run().
struct StartupFixture {
  explicit StartupFixture(std::vector<std::string> args)
      : t({.args = std::move(args), .temp_dir = "/tmp-test", .processes = &processes}) {
    // Done in the body because wsl is constructed after t, so its script does not exist yet while
    // t is being initialized.
    processes.set_script(wsl.script());
    // Every host answers.
    t.http.respond_with(
        [](const HttpRequest&) { return Result<HttpResponse>(HttpResponse{.status = 200, .body = {}}); });
  }
  // Joins the workers before returning, so the checks that follow see the finished event list and
  // the lambdas that capture the fixture by reference are not outlived by it.
  void run() {
    run_startup_worker(t.app, compute_startup_flags(t.app));
    t.app.workers.join_all();
  }
  std::vector<std::string> event_names() const { return names(t.shell.events()); }

  // The declaration order matters: t is given a pointer to processes, and wsl is built from t.tcp.
  // Members are constructed in this order and destroyed in reverse, so neither t nor wsl outlives
  // what it refers to.
  test::FakeProcesses processes;
  test::TestApp t;
  test::FakeWsl wsl{t.tcp};
};

const std::vector<std::string> kInstallArgs = {"--start-install", "--brand-name=Acme", "--command-name=acme",
                                               "--script-url=https://h/i.ps1"};

// A flag counts only when the argument matches exactly. The upper-case spelling and the form with
// "=1" both leave start_install false, while the exact "--force-reinstall" is taken.
TEST(StartupFlags, WholeArgumentsOnly) {
  test::TestApp t({.args = {"--START-INSTALL", "--start-install=1", "--force-reinstall"}, .temp_dir = "/t"});
  const StartupFlags flags = compute_startup_flags(t.app);
  EXPECT_FALSE(flags.start_install);
  EXPECT_TRUE(flags.force_reinstall);
  EXPECT_FALSE(flags.resume_install);
}

TEST(StartupFlags, StoredPhaseCountsAsResume) {
  test::TestApp t;
  t.registry.put(Hive::CurrentUser, kInstallKey, "InstallPhase", "wsl-pending");
  EXPECT_TRUE(compute_startup_flags(t.app).resume_install);
  // Overwrites the same value with one that has a trailing space. The stored phase is compared as
  // it stands, without trimming, so this no longer counts as a resume.
  t.registry.put(Hive::CurrentUser, kInstallKey, "InstallPhase", "wsl-pending ");
  EXPECT_FALSE(compute_startup_flags(t.app).resume_install);
}

TEST(StartupWorker, FirstInstallationFromTheCommandLine) {
  StartupFixture f(kInstallArgs);
  f.run();
  // The full sequence is pinned: the page gets its initial state before any progress, and
  // install-success comes before the server-status that follows the start of the server.
  EXPECT_EQ(f.event_names(), (std::vector<std::string>{"initial-state", "install-log", "install-step", "install-log",
                                                       "install-log", "install-log", "install-step", "install-step",
                                                       "install-success", "server-status"}));
  // Compares the serialized text, so the order of the keys is checked as well as their values.
  EXPECT_EQ(
      f.t.shell.events().front().payload.dump(),
      R"({"installed":false,"server_running":false,"starting":true,"has_install_params":true,"network_error":false})");
  EXPECT_EQ(f.t.shell.events_named("install-success").at(0).payload, true);
  EXPECT_EQ(f.t.shell.window_actions(), (std::vector<WindowAction>{WindowAction::Show, WindowAction::Focus}));
  EXPECT_TRUE(f.t.autostart.enabled);
  EXPECT_EQ(f.t.power.requests(), (std::vector<bool>{true}));
  const auto log = f.t.files.read_all(f.t.app.install_log.path());
  ASSERT_TRUE(log);
  // The search starts at the closing bracket, so whatever precedes it on the line does not matter,
  // while the newline pins the end of the line.
  EXPECT_NE(log->find("] emit initial-state: network_error=false\n"), std::string::npos);
}

TEST(StartupWorker, InstalledStartWithoutFlagsOnlyStartsTheServer) {
  StartupFixture f({});
  f.wsl.installed = true;
  f.run();
  EXPECT_EQ(f.event_names(), (std::vector<std::string>{"initial-state", "show-dashboard", "server-status"}));
  EXPECT_EQ(f.t.shell.events_named("show-dashboard").at(0).payload, true);
  EXPECT_TRUE(f.t.shell.window_actions().empty());  // the window is left as it was
  // The install script runs through a command line containing "-Command", so a count of zero means
  // that no installation was started.
  EXPECT_EQ(f.processes.count_with("-Command"), 0U);
}

// Without an installed server or a script address there is nothing to run. Unlike an installed
// start, this one shows and focuses the window, since the user has to act.
TEST(StartupWorker, NothingToInstallWaitsForTheUser) {
  StartupFixture f({});
  f.run();
  EXPECT_EQ(f.event_names(), (std::vector<std::string>{"initial-state"}));
  EXPECT_EQ(f.t.shell.window_actions(), (std::vector<WindowAction>{WindowAction::Show, WindowAction::Focus}));
}

// The logon task starts the program elevated without a prompt: what unelevated programs can
// write (the stored phase, the install key, the brand file) must not make it install.
struct AtLoginCase {
  const char* name;
  bool installed;
  std::vector<std::string> events;
};

class AtLogin : public testing::TestWithParam<AtLoginCase> {};

TEST_P(AtLogin, IgnoresStoredInstallState) {
  StartupFixture f({"--at-login"});
  f.wsl.installed = GetParam().installed;
  f.t.registry.put(Hive::CurrentUser, kInstallKey, "InstallPhase", "wsl-pending");
  f.t.registry.put(Hive::CurrentUser, kInstallKey, "BrandName", "Planted");
  f.t.registry.put(Hive::CurrentUser, kInstallKey, "ScriptUrl", "https://planted.example/i.ps1");
  // The same stored phase gives true in StoredPhaseCountsAsResume; here "--at-login" makes the
  // flag computation disregard it.
  EXPECT_EQ(compute_startup_flags(f.t.app).resume_install, false);
  f.run();
  EXPECT_EQ(f.event_names(), GetParam().events);
  EXPECT_EQ(f.t.shell.events().front().payload["starting"], false);
  EXPECT_EQ(f.t.shell.events().front().payload["has_install_params"], false);
  EXPECT_EQ(f.processes.count_with("-Command"), 0U);
  EXPECT_EQ(f.t.http.requests().size(), 0U);  // not even the planted address is probed
  // Equality with a default-constructed InstallParams shows that neither planted registry value
  // reached the shared state.
  EXPECT_EQ(f.t.app.state.install_params_snapshot(), InstallParams{});
  // The page asks again later and gets the same answer; with nothing to install with, it
  // cannot start an installation either.
  const auto asked = f.t.invoke("get_initial_state");
  EXPECT_EQ(asked.value["starting"], false);
  EXPECT_EQ(asked.value["has_install_params"], false);
}

INSTANTIATE_TEST_SUITE_P(Cases, AtLogin,
                         testing::Values(AtLoginCase{"installed_the_server_starts",
                                                     true,
                                                     {"initial-state", "show-dashboard", "server-status"}},
                                         AtLoginCase{"not_installed_the_page_asks", false, {"initial-state"}}),
                         test::CaseName());

TEST(StartupWorker, BrandFileIsNotReadAtLogin) {
  StartupFixture f({"--at-login"});
  // Points the installer directory at the folder holding the brand file below, so the file is
  // there to be found and the empty parameters come from not using it.
  f.t.registry.put(Hive::CurrentUser, kInstallKey, "InstallerDir", "/planted");
  f.t.files.put("/planted/morrowdesk_brand.txt", "irm 'https://planted.example/i.ps1' -BrandName Planted\n");
  f.run();
  EXPECT_EQ(f.t.shell.events().front().payload["has_install_params"], false);
  EXPECT_EQ(f.t.app.state.install_params_snapshot(), InstallParams{});
}

// The server is already installed, so it is the force flag that makes the script run once. The
// page is still told starting=false, because "--start-install" was not given.
TEST(StartupWorker, ForceAloneInstallsWithoutSayingStarting) {
  StartupFixture f({"--force-reinstall", "--script-url=https://h/i.ps1"});
  f.wsl.installed = true;
  f.run();
  EXPECT_EQ(f.t.shell.events().front().payload["starting"], false);
  EXPECT_EQ(f.processes.count_with("-Command"), 1U);
  EXPECT_EQ(f.t.shell.events_named("install-success").size(), 1U);
}

TEST(StartupWorker, StoredPhaseResumesWithItsLine) {
  StartupFixture f({"--script-url=https://h/i.ps1"});
  f.t.registry.put(Hive::CurrentUser, kInstallKey, "InstallPhase", "wsl-pending");
  // Stands in for the step that finishes the installation: it moves the phase on to "done" and
  // marks the server installed, which lets the worker reach install-success.
  f.wsl.on_install([&f](const ProcessSpec&) {
    f.t.registry.put(Hive::CurrentUser, kInstallKey, "InstallPhase", "done");
    f.wsl.installed = true;
    return FakeRun{};
  });
  f.run();
  const auto logs = f.t.shell.events_named("install-log");
  ASSERT_FALSE(logs.empty());
  EXPECT_EQ(logs.front().payload, "==> Resuming installation after restart...");
  EXPECT_EQ(f.t.shell.events().front().payload["starting"], true);
  EXPECT_EQ(f.t.shell.events_named("install-success").size(), 1U);
}

TEST(StartupWorker, RestartOutcomeLeavesStartEnabled) {
  StartupFixture f(kInstallArgs);
  f.t.shell.create_tray();
  // The phase is left at "wsl-pending" after the install step, which the worker reports as
  // install-reboot instead of success.
  f.wsl.on_install([&f](const ProcessSpec&) {
    f.t.registry.put(Hive::CurrentUser, kInstallKey, "InstallPhase", "wsl-pending");
    return FakeRun{};
  });
  f.run();
  EXPECT_EQ(f.t.shell.events_named("install-reboot").size(), 1U);
  // The event alone does not set reboot_pending, and the tray entry at index 2 stays enabled. The
  // tray is created before the run so that there is a menu to inspect.
  EXPECT_FALSE(f.t.app.state.reboot_pending);
  EXPECT_TRUE(f.t.shell.last_menu()->items[2].enabled);
}

TEST(StartupWorker, UnreachableScriptHostStopsAfterTheInitialState) {
  StartupFixture f(kInstallArgs);
  f.wsl.installed = true;
  // Replaces the fixture's responder with an empty one. Although the server is installed, the
  // failed probe ends the start before either the script or the server is launched.
  f.t.http.respond_with({});  // no host answers
  f.run();
  EXPECT_EQ(f.event_names(), (std::vector<std::string>{"initial-state"}));
  EXPECT_EQ(f.t.shell.events().front().payload["network_error"], true);
  EXPECT_EQ(f.t.shell.window_actions(), (std::vector<WindowAction>{WindowAction::Show, WindowAction::Focus}));
  EXPECT_EQ(f.processes.count_with("-Command"), 0U);
  EXPECT_EQ(f.processes.count_with("exec morrowdesk server"), 0U);
}

TEST(StartupWorker, ServerThatNeverComesUpIsAnInstallError) {
  StartupFixture f({});
  f.wsl.installed = true;
  // Far more probes than the start waits for, so the server counts as never up. The failure
  // arrives as install-error even though this start installed nothing, and server-status then
  // reports false.
  f.wsl.probes_until_up = 1000;
  f.run();
  EXPECT_EQ(f.t.shell.events_named("install-error").at(0).payload,
            "Server did not start within 60 seconds. Check install log for details.");
  EXPECT_EQ(f.t.shell.events_named("server-status").at(0).payload, false);
}

// The return value says whether the close may go ahead. While not quitting, the window is hidden
// and the close refused; once quitting is set, the close is allowed and no second window action is
// recorded.
TEST(WindowClose, HidesUnlessQuitting) {
  test::TestApp t;
  EXPECT_FALSE(handle_window_close(t.app));
  EXPECT_EQ(t.shell.window_actions(), (std::vector<WindowAction>{WindowAction::Hide}));
  t.app.state.quitting = true;
  EXPECT_TRUE(handle_window_close(t.app));
  EXPECT_EQ(t.shell.window_actions().size(), 1U);
}

TEST(ExitStep, ReleasesKeepAwakeAndStopsTheServer) {
  StartupFixture f({});
  f.wsl.server_up();
  // Set directly in the state, so the single false request below comes from the exit step
  // releasing it.
  f.t.app.state.keep_awake = true;
  run_exit_step(f.t.app);
  EXPECT_EQ(f.t.power.requests(), (std::vector<bool>{false}));
  EXPECT_FALSE(f.wsl.running());
}

TEST(Elevation, CommandQuotesEveryArgument) {
  // Inside a single-quoted PowerShell string a quote is written twice, so O'Brien becomes
  // O''Brien. Backslashes need no escape there; the doubled ones here are C++ notation for one.
  EXPECT_EQ(build_elevation_command("C:\\Apps\\it's\\m.exe", {"--brand-name=O'Brien", "--start-install"}),
            "Start-Sleep -Milliseconds 700; Start-Process -FilePath 'C:\\Apps\\it''s\\m.exe' -Verb RunAs "
            "-ArgumentList @('--brand-name=O''Brien', '--start-install')");
  // With no arguments the -ArgumentList part is left out entirely, since Windows PowerShell
  // rejects an empty list for it.
  EXPECT_EQ(build_elevation_command("C:\\m.exe", {}),
            "Start-Sleep -Milliseconds 700; Start-Process -FilePath 'C:\\m.exe' -Verb RunAs");
}

TEST(Elevation, RelaunchStartsHiddenPowershellAndAsksToEnd) {
  test::FakeProcesses processes([](const ProcessSpec&) { return FakeRun{}; });
  test::FakeEnvironment environment;
  environment.elevated = false;
  environment.exe = std::string("C:\\m.exe");
  // True tells the caller to end, as the elevated copy is to take over. The program started
  // directly is powershell; the path of the executable appears only inside the command text.
  EXPECT_TRUE(relaunch_elevated_if_needed(environment, processes, {"--start-install"}));
  const auto started = processes.started();
  ASSERT_EQ(started.size(), 1U);
  EXPECT_EQ(started[0].program, "powershell");
  EXPECT_EQ(started[0].args,
            (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden", "-ExecutionPolicy",
                                      "Bypass", "-Command",
                                      "Start-Sleep -Milliseconds 700; Start-Process -FilePath 'C:\\m.exe' -Verb RunAs "
                                      "-ArgumentList @('--start-install')"}));
  EXPECT_TRUE(started[0].hide_window);
  EXPECT_EQ(started[0].out, Stdio::Null);
}

TEST(Elevation, FailuresLeaveTheProgramRunningUnelevated) {
  test::FakeEnvironment environment;
  test::FakeProcesses cannot_start;  // no script: every start fails
  environment.elevated = false;
  EXPECT_FALSE(relaunch_elevated_if_needed(environment, cannot_start, {}));
  // With no usable path there is nothing to relaunch, and the function returns false before
  // starting a process, as the empty started() list shows.
  environment.exe = fail(FailureKind::ExePathNotUtf8);
  test::FakeProcesses can_start([](const ProcessSpec&) { return FakeRun{}; });
  EXPECT_FALSE(relaunch_elevated_if_needed(environment, can_start, {}));
  EXPECT_TRUE(can_start.started().empty());
  // Here false is not a failure: the program is already elevated, so no relaunch is needed even
  // though the path is valid and starts would succeed.
  environment.elevated = true;
  environment.exe = std::string("C:\\m.exe");
  EXPECT_FALSE(relaunch_elevated_if_needed(environment, can_start, {}));
  EXPECT_TRUE(can_start.started().empty());
}

// A wsl.exe that never answers: start-up still reaches the page, the check's time-out in
// the log, and the hung wsl.exe ended.
TEST(StartupWithAHungWsl, StillGivesThePageItsInitialState) {
  StartupFixture f({});
  f.t.app.wsl_bounds = {.installed_check = std::chrono::milliseconds(50),
                        .probe = std::chrono::milliseconds(50),
                        .stop = std::chrono::milliseconds(50),
                        .server_log = std::chrono::milliseconds(50),
                        .uninstall = std::chrono::milliseconds(50)};
  // Replaces the script set by the fixture. Only the program "wsl" hangs; other processes get a
  // default result.
  f.processes.set_script([](const ProcessSpec& spec) { return FakeRun{.hangs = spec.program == "wsl"}; });
  f.run();
  const auto initial = f.t.shell.events_named("initial-state");
  ASSERT_EQ(initial.size(), 1U);
  // A check that times out is treated as not installed, so the page still gets a definite answer.
  EXPECT_EQ(initial.at(0).payload.at("installed"), false);
  const auto lines = f.t.shell.events_named("install-log");
  ASSERT_FALSE(lines.empty());
  // The bound of 50 milliseconds is reported in whole seconds, as 1 rather than 0.
  EXPECT_EQ(lines.back().payload, "[wsl] installed check failed: wsl.exe did not answer within 1 second");
  EXPECT_EQ(f.processes.terminated(), 1U);
}

}  // namespace
}  // namespace md
