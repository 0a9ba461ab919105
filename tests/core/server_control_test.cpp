/*
 * Follows the server inside WSL from probe to launch to stop. A probe lists the pid file, takes
 * the port from its name and connects to it; a launch repeats the probe until the server answers,
 * its process ends or time runs out. The fake WSL answers the process starts and is given the
 * app's fake TCP layer, so probes see what a launch or stop did. The later tests go through named
 * commands, whose workers must be joined before events, power requests and state are read.
 */
#include "core/server/server_control.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/install/install_outcome.hpp"
#include "core/install/install_runner.hpp"
#include "core/ports/power.hpp"
#include "core/server/server_probe.hpp"
#include "support/fake_wsl.hpp"
#include "support/test_app.hpp"

namespace md {
namespace {

using test::FakeRun;

struct PidNameCase {
  const char* name;
  std::optional<std::uint16_t> port;
};

// GoogleTest finds PrintTo through the argument's namespace, so it has to sit beside the type; a
// failure then shows the name instead of raw bytes.
void PrintTo(const PidNameCase& c, std::ostream* out) { *out << c.name; }

class PidFileNames : public testing::TestWithParam<PidNameCase> {};

TEST_P(PidFileNames, NameThePort) { EXPECT_EQ(port_from_pid_file_name(GetParam().name), GetParam().port); }

// One plus sign may stand before the digits. Port 0 and 65535, the largest 16-bit value, are
// accepted; 65536 is refused rather than wrapped to 0, and so is the row of twenty nines, which is
// too large even for 64 bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, PidFileNames,
    testing::Values(PidNameCase{"kestro-master-7070.pid", 7070}, PidNameCase{"kestro-master-+8080.pid", 8080},
                    PidNameCase{"kestro-master-0.pid", 0}, PidNameCase{"kestro-master-65535.pid", 65535},
                    PidNameCase{"kestro-master-65536.pid", std::nullopt},
                    PidNameCase{"kestro-master-99999999999999999999.pid", std::nullopt},
                    PidNameCase{"kestro-master-.pid", std::nullopt}, PidNameCase{"kestro-master-+.pid", std::nullopt},
                    PidNameCase{"kestro-master-++1.pid", std::nullopt},
                    PidNameCase{"kestro-master--1.pid", std::nullopt},
                    PidNameCase{"kestro-master-70 70.pid", std::nullopt},
                    PidNameCase{"kestro-master-7070.pidx", std::nullopt},
                    PidNameCase{"other-master-7070.pid", std::nullopt}, PidNameCase{"", std::nullopt}));

// Member order matters: t takes the address of processes, and wsl is given t.tcp, so each is built
// after what it uses and destroyed before it.
struct ServerFixture : testing::Test {
  test::FakeProcesses processes;
  test::TestApp t{{.args = {}, .temp_dir = "/tmp-test", .processes = &processes}};
  test::FakeWsl wsl{t.tcp};

  ServerFixture() {
    processes.set_script(wsl.script());
    t.app.install_log.open();
  }

  std::vector<Json> payloads(std::string_view name) const {
    std::vector<Json> out;
    for (const auto& e : t.shell.events_named(name)) out.push_back(e.payload);
    return out;
  }
};

TEST_F(ServerFixture, ProbeRunsTheListingInWslAndConnectsToTheNamedPort) {
  wsl.server_up();
  const ServerStatus status = probe_server(t.app);
  EXPECT_TRUE(status.running);
  EXPECT_EQ(status.port, 7070);
  const auto started = processes.started();
  ASSERT_EQ(started.size(), 1U);
  EXPECT_EQ(started[0].program, "wsl");
  // A pattern without a match makes ls complain, which is silenced; head keeps one file when there
  // are several; and xargs -r doesn't run basename on empty input, so a missing pid file gives
  // empty output.
  EXPECT_EQ(started[0].args,
            (std::vector<std::string>{"-d", "Ubuntu", "-u", "root", "--", "bash", "-c",
                                      "ls -1 /tmp/kestro-master-*.pid 2>/dev/null | head -1 | xargs -r basename"}));
  EXPECT_TRUE(started[0].hide_window);
  ASSERT_EQ(t.tcp.attempts().size(), 1U);
  EXPECT_EQ(t.tcp.attempts()[0].address, "127.0.0.1");
}

TEST_F(ServerFixture, ProbeReadsAStalePidFileAsNotRunning) {
  // Blanks and a line end around the name don't stop it from being read: the connection attempt
  // counted below needs a port taken from it.
  processes.set_script([](const ProcessSpec&) { return FakeRun{.out = "  kestro-master-7070.pid \n"}; });
  EXPECT_FALSE(probe_server(t.app).running);  // nothing listens on 7070
  EXPECT_EQ(t.tcp.attempts().size(), 1U);
}

TEST_F(ServerFixture, ProbeWithoutWslIsNotRunning) {
  wsl.wsl_missing = true;
  EXPECT_FALSE(probe_server(t.app).running);
  EXPECT_TRUE(t.tcp.attempts().empty());
}

TEST_F(ServerFixture, InstalledCheckIsCachedEitherWay) {
  EXPECT_FALSE(check_installed(t.app));
  wsl.installed = true;
  EXPECT_FALSE(check_installed(t.app));  // a negative answer is kept too
  // One start for two calls: the second answer came from the cache, although the fake had become
  // installed in between.
  EXPECT_EQ(processes.count_with("command -v morrowdesk"), 1U);
  t.app.state.installed.store(InstalledCache::Undetermined);
  EXPECT_TRUE(check_installed(t.app));
  const auto spec = processes.started().back();
  EXPECT_EQ(spec.args.at(6), "-lc");
  // A login shell that isn't interactive doesn't read ~/.bashrc by itself, so the script sources
  // it to see what is set there. The shell's exit status is that of the last command, command -v.
  EXPECT_EQ(spec.args.at(7), "[ -f ~/.bashrc ] && . ~/.bashrc\ncommand -v morrowdesk > /dev/null 2>&1\n");
}

// wsl.exe's own messages (no such distribution, WSL missing) arrive as UTF-8 like the rest,
// and wsl.exe runs as the desktop's user, never with this program's administrator rights.
TEST_F(ServerFixture, EveryWslCommandAsksForUtf8MessagesAndTheDesktopUser) {
  wsl.installed = true;
  EXPECT_TRUE(check_installed(t.app));
  (void)probe_server(t.app);
  ASSERT_FALSE(processes.started().empty());
  for (const ProcessSpec& spec : processes.started()) {
    ASSERT_EQ(spec.program, "wsl");
    EXPECT_EQ(spec.environment, (std::vector<std::pair<std::string, std::string>>{{"WSL_UTF8", "1"}}));
    EXPECT_TRUE(spec.as_desktop_user);
  }
}

TEST_F(ServerFixture, InstalledCheckWithoutWslIsNotInstalled) {
  wsl.installed = true;
  wsl.wsl_missing = true;
  EXPECT_FALSE(check_installed(t.app));
}

TEST_F(ServerFixture, LaunchDoesNothingWhenTheServerRuns) {
  wsl.server_up();
  EXPECT_TRUE(launch_server(t.app));
  EXPECT_EQ(processes.count_with("exec morrowdesk server"), 0U);
}

TEST_F(ServerFixture, LaunchWaitsForTheServerWithTheExactCommand) {
  wsl.probes_until_up = 5;
  const auto before = t.clock.now();
  ASSERT_TRUE(launch_server(t.app));
  // Five waits of half a second, 2.5 s in all on the fixture's clock.
  EXPECT_EQ(t.clock.now() - before, std::chrono::milliseconds(5 * 500));
  const auto started = processes.started();
  const auto launch = std::find_if(started.begin(), started.end(),
                                   [](const ProcessSpec& s) { return s.args.size() > 6 && s.args[6] == "-lic"; });
  ASSERT_NE(launch, started.end());
  // The export has to come before exec, which replaces the shell with the server: the server
  // inherits the variable, and no shell is left waiting around it.
  EXPECT_EQ(launch->args.back(), "export KESTRO_LAUNCHED_BY=installer\ncd ~\nexec morrowdesk server");
}

struct LaunchExitCase {
  std::int32_t code;
  const char* message;
};

void PrintTo(const LaunchExitCase& c, std::ostream* out) { *out << "exit code " << c.code; }

// ServerFixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second testing::Test.
class LaunchExits : public ServerFixture, public testing::WithParamInterface<LaunchExitCase> {};

TEST_P(LaunchExits, ReportsTheExitStatus) {
  wsl.launch_exits = true;
  wsl.launch_exit_code = GetParam().code;
  const Status launched = launch_server(t.app);
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error(), GetParam().message);
}

// Even status 0 is a failure, since the server should still be running. Codes from 0 up are shown
// in decimal, negative ones as 32 bits of hex: -1 becomes 0xffffffff, and 0xC0000005 is negative
// once cast to a signed 32-bit value.
INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchExits,
    testing::Values(LaunchExitCase{1, "Process exited unexpectedly with status: exit code: 1"},
                    LaunchExitCase{0, "Process exited unexpectedly with status: exit code: 0"},
                    LaunchExitCase{-1, "Process exited unexpectedly with status: exit code: 0xffffffff"},
                    LaunchExitCase{static_cast<std::int32_t>(0xC0000005U),
                                   "Process exited unexpectedly with status: exit code: 0xc0000005"}));

TEST_F(ServerFixture, LaunchGivesUpAfterSixtySeconds) {
  // A thousand probes half a second apart would take 500 s, so the limit of 60 s is reached first.
  wsl.probes_until_up = 1000;
  const auto before = t.clock.now();
  const Status launched = launch_server(t.app);
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error(), "Server did not start within 60 seconds. Check install log for details.");
  EXPECT_EQ(t.clock.now() - before, std::chrono::seconds(60));
}

TEST_F(ServerFixture, LaunchReportsAFailedStatusQuery) {
  processes.set_script([this](const ProcessSpec& spec) {
    // The fake WSL still gives the answers; only the launch gets a status query that fails. The
    // launch must then stop with that error and not go on waiting as if the process were alive.
    FakeRun run = wsl.script()(spec);
    if (test::wsl_script(spec).find("exec morrowdesk server") != std::string::npos) {
      run.try_wait_error = "The handle is invalid.";
    }
    return run;
  });
  // Keeps the server from answering at once, so that the launch gets as far as asking for the
  // process status.
  wsl.probes_until_up = 3;
  const Status launched = launch_server(t.app);
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error(), "Failed to check server process status: The handle is invalid.");
}

TEST_F(ServerFixture, LaunchStepEmitsTheStepAndLogsTheError) {
  wsl.launch_exits = true;
  wsl.launch_exit_code = 127;
  // The step's label follows the chosen language, while the error line in the log stays in
  // English.
  t.app.state.language.write("zh");
  ASSERT_FALSE(launch_server_step(t.app));
  EXPECT_EQ(payloads("install-step"), (std::vector<Json>{Json::parse(R"({"step":6,"total":6,"label":"启动服务"})")}));
  EXPECT_EQ(payloads("install-log"),
            (std::vector<Json>{"[error] Process exited unexpectedly with status: exit code: 127"}));
}

TEST_F(ServerFixture, KeepAwakeIsRequestedAndReleasedOnce) {
  keep_awake_on(t.app);
  keep_awake_on(t.app);
  keep_awake_off(t.app);
  keep_awake_off(t.app);
  EXPECT_EQ(t.power.requests(), (std::vector<bool>{true, false}));
}

// pkill -f compares its pattern with whole command lines, including that of the shell running the
// script. As a regular expression, [m]orrowdesk matches morrowdesk but not its own spelling, where
// a bracket follows the m.
TEST_F(ServerFixture, StopCommandCannotEndItsOwnShell) {
  wsl.server_up();
  kill_server(t.app);
  const auto spec = processes.started().back();
  const std::string script = spec.args.back();
  EXPECT_EQ(spec.args.at(6), "-c");
  // Every pattern still matches the server's command line ...
  EXPECT_NE(script.find("pkill -f '[m]orrowdesk server'"), std::string::npos);
  EXPECT_NE(script.find("pkill -f '[k]estro server'"), std::string::npos);
  // ... but the shell's own command line (this very text) holds neither server name.
  EXPECT_EQ(script.find("morrowdesk server"), std::string::npos);
  EXPECT_EQ(script.find("kestro server"), std::string::npos);
  EXPECT_FALSE(wsl.running());
}

TEST_F(ServerFixture, StartAndStopThroughTheCommands) {
  wsl.installed = true;
  t.app.state.installed.store(InstalledCache::Installed);
  ASSERT_TRUE(t.invoke("start_server").ok);
  t.app.workers.join_all();
  EXPECT_TRUE(wsl.running());
  EXPECT_EQ(payloads("server-status"), (std::vector<Json>{true}));
  EXPECT_EQ(t.shell.events_named("install-step").size(), 1U);  // 6 of 6 "Starting server"
  // The success of an installation is announced only when one ran, and here the cache already said
  // installed.
  EXPECT_TRUE(t.shell.events_named("install-success").empty());

  ASSERT_TRUE(t.invoke("stop_server").ok);
  t.app.workers.join_all();
  EXPECT_FALSE(wsl.running());
  EXPECT_EQ(payloads("server-status"), (std::vector<Json>{true, false}));
  EXPECT_EQ(t.power.requests(), (std::vector<bool>{true, false}));
  EXPECT_EQ(t.app.state.server_action.load(), ServerAction::Idle);
}

TEST_F(ServerFixture, StartMarksTheTrayAsStartingUntilTheWorkerEnds) {
  t.app.state.installed.store(InstalledCache::Installed);
  t.shell.create_tray();
  ASSERT_TRUE(t.invoke("start_server").ok);
  t.app.workers.join_all();
  const auto menus = t.shell.menus();
  ASSERT_GE(menus.size(), 2U);
  EXPECT_EQ(menus.front().items[2].text, "Starting...");
  EXPECT_FALSE(menus.front().items[4].children[0].enabled);  // launch at startup
  EXPECT_EQ(menus.back().items[2].text, "Start");
}

TEST_F(ServerFixture, StopThatTheServerIgnoresGivesUpAndStillReports) {
  wsl.server_up();
  wsl.ignores_stop = true;
  t.app.state.keep_awake = true;
  const auto before = t.clock.now();
  ASSERT_TRUE(t.invoke("stop_server").ok);
  t.app.workers.join_all();
  // The stop waits 60 times 250 ms, 15 s in all, before it gives up.
  EXPECT_EQ(t.clock.now() - before, std::chrono::milliseconds(60 * 250));
  // The status sent is the state found, not the one asked for; keep-awake is released even though
  // the server still runs.
  EXPECT_EQ(payloads("server-status"), (std::vector<Json>{true}));
  EXPECT_EQ(t.power.requests(), (std::vector<bool>{false}));
}

TEST_F(ServerFixture, StartOnAnUninstalledMachineInstallsFirst) {
  t.app.state.install_params.write({.brand_name = {}, .command_name = {}, .script_url = "https://h/i.ps1"});
  ASSERT_TRUE(t.invoke("start_server").ok);
  t.app.workers.join_all();
  EXPECT_EQ(processes.count_with("-Command"), 1U);
  EXPECT_EQ(payloads("install-success"), (std::vector<Json>{true}));
  EXPECT_EQ(payloads("server-status"), (std::vector<Json>{true}));
}

TEST_F(ServerFixture, StartThatNeedsARestartDisablesStartForGood) {
  t.app.state.install_params.write({.brand_name = "Acme", .command_name = {}, .script_url = "https://h/i.ps1"});
  // The script reports no error and asks for the restart only through this registry value, so its
  // exit status alone doesn't tell that the installation is complete.
  wsl.on_install([this](const ProcessSpec&) {
    t.registry.put(Hive::CurrentUser, kInstallKey, "InstallPhase", "wsl-pending");
    return FakeRun{};
  });
  t.shell.create_tray();
  ASSERT_TRUE(t.invoke("start_server").ok);
  t.app.workers.join_all();
  EXPECT_TRUE(t.app.state.reboot_pending);
  EXPECT_EQ(payloads("install-reboot"),
            (std::vector<Json>{"Restart required. Please click the Restart Now button on the right to continue "
                               "installation."}));
  EXPECT_FALSE(t.shell.last_menu()->items[2].enabled);
  const auto diagnostics = t.diagnostics();
  EXPECT_NE(std::find(diagnostics.begin(), diagnostics.end(), "Start error: REBOOT_REQUIRED\n"), diagnostics.end());
}

TEST_F(ServerFixture, FailureKindsDecideTheEvent) {
  t.app.state.install_params.write({.brand_name = {}, .command_name = {}, .script_url = "https://h/i.ps1"});
  wsl.on_install([](const ProcessSpec&) { return FakeRun{.exit_code = 3}; });
  ASSERT_TRUE(t.invoke("start_server").ok);
  t.app.workers.join_all();
  // Exit code 3 reaches the page as a fixed word, while code 1 in the last test arrives as a
  // message that names the code.
  EXPECT_EQ(payloads("install-error"), (std::vector<Json>{"DISK_ERROR"}));
  EXPECT_EQ(payloads("server-status"), (std::vector<Json>{false}));
  EXPECT_FALSE(t.app.state.reboot_pending);
}

TEST_F(ServerFixture, RetryClearsTheCacheAndForcesTheInstallation) {
  t.app.state.install_params.write({.brand_name = {}, .command_name = {}, .script_url = "https://h/i.ps1"});
  // The cache claims an installation, so the single script run counted below shows that retry goes
  // past it.
  t.app.state.installed.store(InstalledCache::Installed);
  ASSERT_TRUE(t.invoke("retry_install").ok);
  t.app.workers.join_all();
  EXPECT_EQ(processes.count_with("-Command"), 1U);
  EXPECT_EQ(payloads("install-success"), (std::vector<Json>{true}));
  EXPECT_EQ(t.autostart.enable_calls, 1);
  EXPECT_EQ(t.power.requests(), (std::vector<bool>{true}));
}

TEST_F(ServerFixture, RetryThatFailsReportsOnStandardError) {
  t.app.state.install_params.write({.brand_name = {}, .command_name = {}, .script_url = "https://h/i.ps1"});
  wsl.on_install([](const ProcessSpec&) { return FakeRun{.exit_code = 1}; });
  ASSERT_TRUE(t.invoke("reinstall").ok);
  t.app.workers.join_all();
  EXPECT_EQ(payloads("install-error"), (std::vector<Json>{"install.ps1 exited with code 1"}));
  const auto diagnostics = t.diagnostics();
  // The prefix appears on the diagnostic output; the event carries the bare reason.
  EXPECT_NE(std::find(diagnostics.begin(), diagnostics.end(), "Reinstall error: install.ps1 exited with code 1\n"),
            diagnostics.end());
}

}  // namespace
}  // namespace md
