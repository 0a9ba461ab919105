// The program as a black box, driven through its headless shell against the simulated
// environment (sim/): installation, outcomes of the install script, restart and resume,
// retry, server start and stop, quitting and the second copy.

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program_posix/install_flow_support.hpp"

#include "core/text/quoting.hpp"
#include "support/windows_command_line_split.hpp"

namespace md::test {
namespace {

// The error stream is empty, which leaves a single valid interleaving: these five lines, in this
// order.
const ScriptOutput kSuccessOutput{
    {"Morrowdesk installer (simulated)", "Checking WSL...", "Installing Morrowdesk into WSL (Ubuntu)...",
     "Morrowdesk installed.", "Installation complete."},
    {}};

// The payload of the initial-state event, sent right after ready. In these tests starting is true
// when the program was launched to install or resume, and has_install_params is true when a brand
// and command name were given or stored; a script address alone leaves it false.
Json initial_state(bool installed, bool running, bool starting, bool has_params) {
  Json payload = Json::object();
  payload["installed"] = installed;
  payload["server_running"] = running;
  payload["starting"] = starting;
  payload["has_install_params"] = has_params;
  payload["network_error"] = false;
  return payload;
}

// The processes of the fake server inside the distribution.
struct ServerProcesses {
  std::size_t servers = 0;
  std::size_t companions = 0;
  std::size_t pid_files = 0;
};

ServerProcesses server_processes(const Sim& sim) {
  // All three counts come from one reply, so they describe the same moment. A kind that is absent
  // from the reply counts as 0.
  const Json ps = sim.ps();
  ServerProcesses found;
  found.servers = ps.value("server", Json::array()).size();
  found.companions = ps.value("companion", Json::array()).size();
  found.pid_files = ps.value("pid_files", Json::array()).size();
  return found;
}

// The running fake server: exactly one pid file, and its port accepts a connection.
void expect_server_listening(const Sim& sim) {
  const std::vector<std::uint16_t> ports = sim.pid_file_ports();
  // A fatal assertion leaves only this helper, so the calling test goes on with its own checks
  // afterwards.
  ASSERT_EQ(ports.size(), 1U) << "pid files in " << sim.distro_tmp();
  // The port is part of the pid file's name: for port 5000 the file is kestro-master-5000.pid.
  const auto pid = read_text_file(sim.distro_tmp() + "/kestro-master-" + std::to_string(ports[0]) + ".pid");
  ASSERT_TRUE(pid.has_value());
  EXPECT_FALSE(pid->empty());
  EXPECT_TRUE(tcp_connects(ports[0])) << "nothing listens on 127.0.0.1:" << ports[0];
  const ServerProcesses processes = server_processes(sim);
  // Exactly one of each, so a start that launched a second server beside the first would fail
  // here.
  EXPECT_EQ(processes.servers, 1U);
  EXPECT_EQ(processes.companions, 1U);
}

// Both kinds of server process end (they take a moment to die after their signal).
void expect_server_gone(const Sim& sim, std::uint16_t old_port) {
  // Declared outside the lambda so that the last snapshot is still there for the failure message
  // and for the pid file check.
  ServerProcesses left;
  EXPECT_TRUE(eventually([&] {
    left = server_processes(sim);
    return left.servers == 0 && left.companions == 0;
  })) << left.servers
      << " server and " << left.companions << " companion processes still run";
  // Uses the snapshot that ended the wait: pid files must already be gone when the last process
  // is, with no extra time for them.
  EXPECT_EQ(left.pid_files, 0U);
  EXPECT_FALSE(tcp_connects(old_port));
}

// Returns 0 both when there is no pid file and when there are several, so a caller that needs a
// real port has to check for 0 first.
std::uint16_t only_port(const Sim& sim) {
  const auto ports = sim.pid_file_ports();
  return ports.size() == 1 ? ports[0] : 0;
}

// Closes standard input (the user quits) and checks the orderly exit after line `after`.
void quit_and_expect(HeadlessProcess& program, std::size_t after, const std::vector<Expected>& expected) {
  program.close_input();
  // The exit has to come before the lines are read, otherwise the last ones, such as the exit
  // line, could be absent from the transcript.
  ASSERT_EQ(program.wait_exit(30s), 0) << program.transcript();
  // The end index is one past the last line; transcript clips it.
  expect_transcript(transcript(program.lines(), after + 1, program.lines().size()), expected);
}

TEST(InstallFlow, FirstInstallationFromTheCommandLineStartsTheServer) {
  Sim sim;
  ASSERT_TRUE(sim.ok());
  const std::string url = sim.install_script_url("success");
  auto program =
      start_installer(sim, {"--start-install", "--brand-name=Acme", "--command-name=acme", "--script-url=" + url});

  // In these flows server-status is the last event of a start, whether it worked or not. Its index
  // therefore marks the end of the stretch to compare.
  const auto done = program.wait_for(is_event("server-status"), 0, kFlowWait);
  ASSERT_TRUE(done) << program.transcript();
  std::vector<Expected> expected = {"ready", event("initial-state", initial_state(false, false, true, true)),
                                    "window show", "window focus"};
  for (auto& item : run_start(sim)) expected.push_back(item);
  // The two step totals belong to different phases: 2 of 2 closes the script run, 6 of 6 announces
  // the server start. Keep-awake is expected before install-success, and server-status comes last.
  expected.insert(expected.end(), {kSuccessOutput, step(2, 2, "Done"), step(6, 6, "Starting server"), kKeepAwakeOn,
                                   event("install-success", true), event("server-status", true)});
  expect_transcript(transcript(program.lines(), 0, *done), expected);
  expect_server_listening(sim);

  // The script got the parameters of the command line.
  auto runs = sim.log_records("powershell.jsonl");
  // One record also shows that the script was not started a second time on the way to success.
  ASSERT_EQ(runs.size(), 1U);
  EXPECT_EQ(runs[0]["kind"], "install");
  EXPECT_EQ(runs[0]["url"], url);
  EXPECT_EQ(runs[0]["brand"], "Acme");
  EXPECT_EQ(runs[0]["command"], "acme");
  // The script ran with this program's rights; every wsl start asked for the desktop's user.
  expect_only_wsl_as_desktop_user(sim);
  // A successful installation leaves no resume entry and no install phase.
  EXPECT_FALSE(sim.registry_value(kRunOnceKey, "KestroInstall"));
  EXPECT_FALSE(sim.registry_value(kInstallKey, "InstallPhase"));
}

TEST(InstallFlow, AScriptFromAnAddressThatIsNotTheProductsRunsOnlyAfterTheUserAgrees) {
  Sim sim;
  ASSERT_TRUE(sim.ok());
  // A script server the product is not configured with.
  Sim elsewhere;
  ASSERT_TRUE(elsewhere.ok());
  // The address comes from the second sim while the program runs in the first one's environment,
  // which is what makes it foreign to the program.
  const std::string url = elsewhere.install_script_url("success");
  auto program = start_installer(sim, {"--start-install", "--script-url=" + url});

  // The line itself is needed here rather than its index, because the answer must carry the
  // dialog's id.
  auto dialog = program.wait_for_line(is_type("dialog"), 0, kFlowWait);
  ASSERT_TRUE(dialog) << program.transcript();
  EXPECT_EQ(dialog->at("kind"), "ok_cancel");
  const std::string message = text_member(*dialog, "message");
  // The full address has to stand as a paragraph of its own, between blank lines, so the user sees
  // exactly what would run.
  EXPECT_NE(message.find("\n\n" + url + "\n\n"), std::string::npos) << message;
  EXPECT_NE(message.find("not encrypted"), std::string::npos) << message;
  program.send({{"type", "dialog_answer"}, {"id", dialog->at("id")}, {"answer", "cancel"}});

  const auto cancelled = program.wait_for(is_event("install-cancelled"), 0, kFlowWait);
  ASSERT_TRUE(cancelled) << program.transcript();
  // Checked after install-cancelled has arrived, when the program has finished dealing with the
  // refusal.
  EXPECT_TRUE(sim.log_records("powershell.jsonl").empty()) << "nothing ran";

  // Start Install on the command entry asks again; this time the user agrees.
  program.send_invoke(1, "retry_install");
  // The search starts at the cancellation, otherwise the first dialog, already answered, would
  // match again.
  dialog = program.wait_for_line(is_type("dialog"), *cancelled, kFlowWait);
  ASSERT_TRUE(dialog) << program.transcript();
  program.send({{"type", "dialog_answer"}, {"id", dialog->at("id")}, {"answer", "ok"}});
  ASSERT_TRUE(program.wait_for(is_event("install-success"), *cancelled, kFlowWait)) << program.transcript();
  const auto runs = sim.log_records("powershell.jsonl");
  // The user was asked twice but only the run that was agreed to reached PowerShell, so there is
  // one record and not two.
  ASSERT_EQ(runs.size(), 1U);
  EXPECT_EQ(runs[0]["url"], url);
}

// An existing installation is recognised without any flag: the server is started and
// show-dashboard takes the place of install-success. Comparing from the first line also proves
// that no window line and no server step appear in between.
TEST(InstallFlow, InstalledStartWithoutFlagsOnlyStartsTheServer) {
  Sim sim({.installed = true});
  ASSERT_TRUE(sim.ok());
  auto program = start_installer(sim);

  const auto done = program.wait_for(is_event("server-status"), 0, kFlowWait);
  ASSERT_TRUE(done) << program.transcript();
  // No window request (nothing to install), no install events, no install run.
  expect_transcript(transcript(program.lines(), 0, *done),
                    {"ready", event("initial-state", initial_state(true, false, false, false)), kKeepAwakeOn,
                     event("show-dashboard", true), event("server-status", true)});
  expect_server_listening(sim);
  EXPECT_TRUE(sim.log_records("powershell.jsonl").empty());
}

TEST(InstallFlow, QuittingStopsTheServerAndReleasesKeepAwake) {
  Sim sim({.installed = true});
  ASSERT_TRUE(sim.ok());
  auto program = start_installer(sim);
  const auto started = program.wait_for(is_event("server-status"), 0, kFlowWait);
  ASSERT_TRUE(started) << program.transcript();
  // Assert rather than expect: without a running server the rest of the test would have nothing to
  // stop.
  ASSERT_EQ(program.lines()[*started]["payload"], true) << program.transcript();
  // The port has to be read while the server runs, because it comes from the pid file, which is
  // expected to be gone after the stop.
  const std::uint16_t port = only_port(sim);
  ASSERT_NE(port, 0);

  program.close_input();
  // Once the process has ended its output is complete, so the comparison below can cover
  // everything from ready to exit 0.
  ASSERT_EQ(program.wait_exit(30s), 0) << program.transcript();
  // Keep-awake asked for when the server came up, released on the way out, then the end.
  expect_transcript(transcript(program.lines(), 0, program.lines().size()),
                    {"ready", event("initial-state", initial_state(true, false, false, false)), kKeepAwakeOn,
                     event("show-dashboard", true), event("server-status", true), kKeepAwakeOff, "exit 0"});
  // The exit step waited for the stop command; both kinds of server process end.
  expect_server_gone(sim, port);
}

// Exit codes of the install script and what the page is told.
struct FailureCase {
  // Selects the simulated script through its address and, with dashes replaced, also names the
  // test case.
  std::string outcome;
  // The lines the script prints before it fails; error lines may appear anywhere between the
  // output lines.
  ScriptOutput output;
  // The payload of install-error. Exit codes 1 and 255 are reported as a sentence with the number
  // in it, while the network and disk cases give a fixed word.
  std::string error;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FailureCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.outcome; }

class InstallFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(InstallFailure, EndsWithTheErrorAndNoServer) {
  const FailureCase& c = GetParam();
  Sim sim;
  ASSERT_TRUE(sim.ok());
  auto program = start_installer(sim, {"--start-install", "--script-url=" + sim.install_script_url(c.outcome)});

  const auto done = program.wait_for(is_event("server-status"), 0, kFlowWait);
  ASSERT_TRUE(done) << program.transcript();
  // The last flag is false because only a script address was passed, with no brand or command
  // name.
  std::vector<Expected> expected = {"ready", event("initial-state", initial_state(false, false, true, false)),
                                    "window show", "window focus"};
  for (auto& item : run_start(sim)) expected.push_back(item);
  // Neither the Done step nor the server step may follow a failed script: the error comes next,
  // then a status of false.
  expected.insert(expected.end(), {c.output, event("install-error", c.error), event("server-status", false)});
  expect_transcript(transcript(program.lines(), 0, *done), expected);

  EXPECT_TRUE(sim.pid_file_ports().empty());
  // A failed installation must not come back by itself at the next logon.
  EXPECT_FALSE(sim.registry_value(kRunOnceKey, "KestroInstall"));
  // Keep-awake was never asked for, so quitting has nothing to release.
  quit_and_expect(program, *done, {"exit 0"});
}

INSTANTIATE_TEST_SUITE_P(
    ExitCodes, InstallFailure,
    testing::Values(
        FailureCase{"fail",
                    {{"Morrowdesk installer (simulated)", "Checking WSL..."}, {"error: the installation failed"}},
                    "install.ps1 exited with code 1"},
        FailureCase{"network",
                    {{"Morrowdesk installer (simulated)", "Downloading Ubuntu..."},
                     {"error: could not reach the download server"}},
                    "NETWORK_ERROR"},
        FailureCase{"disk",
                    {{"Morrowdesk installer (simulated)", "Checking free space on C:..."},
                     {"error: not enough free space on the system drive"}},
                    "DISK_ERROR"},
        FailureCase{"exit-255",
                    {{"Morrowdesk installer (simulated)", "Simulated install script ending with code 255"}, {}},
                    "install.ps1 exited with code 255"}),
    [](const testing::TestParamInfo<FailureCase>& param) {
      // Test names may hold only letters, digits and underscores, so "exit-255" becomes
      // "exit_255".
      std::string name = param.param.outcome;
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

// The restart path and the resume after it. A resume entry longer than Windows runs
// (260 characters) holds only the program and "--resume-install"; the parameters then
// come from the install key.
struct RestartCase {
  std::string name;
  std::string brand;
  std::string command;
  bool full_command_line;  // whether the resume entry carries the parameters
};

// Same purpose as the PrintTo for FailureCase: a readable parameter in failure output.
void PrintTo(const RestartCase& c, std::ostream* out) { *out << c.name; }

class RestartAndResume : public testing::TestWithParam<RestartCase> {};

// Runs the program twice against one sim. The first process leaves its state in the simulated
// registry, and the second is started with the command line found there, so the two halves are
// joined only by what the program stored itself.
TEST_P(RestartAndResume, ResumesWithTheStoredCommandLineAndSucceeds) {
  const RestartCase& c = GetParam();
  Sim sim;
  ASSERT_TRUE(sim.ok());
  const std::string url = sim.install_script_url("restart");
  const std::string exe = installer_path();

  // First start: the script switches WSL on and asks for a restart.
  std::string resume_entry;
  {
    // The inner block limits the first process to the first half. It has exited before the second
    // one starts, which would otherwise count as a second copy and end at once.
    auto program = start_installer(
        sim, {"--start-install", "--brand-name=" + c.brand, "--command-name=" + c.command, "--script-url=" + url});
    const auto done = program.wait_for(is_event("server-status"), 0, kFlowWait);
    ASSERT_TRUE(done) << program.transcript();
    std::vector<Expected> expected = {"ready", event("initial-state", initial_state(false, false, true, true)),
                                      "window show", "window focus"};
    for (auto& item : run_start(sim)) expected.push_back(item);
    // A restart request is neither a success nor an error: install-reboot carries the text for the
    // user, and server-status is false because no server was started.
    expected.insert(expected.end(),
                    {ScriptOutput{{"Morrowdesk installer (simulated)", "Enabling the Windows Subsystem for Linux...",
                                   "WSL has been enabled. Please restart Windows to continue."},
                                  {}},
                     log_line("==> Installation will resume automatically after restart."),
                     event("install-reboot", std::string(kRebootText)), event("server-status", false)});
    expect_transcript(transcript(program.lines(), 0, *done), expected);

    const auto entry = sim.registry_value(kRunOnceKey, "KestroInstall");
    ASSERT_TRUE(entry.has_value()) << "no resume entry in " << sim.registry_dir();
    // Copied out of the block, since the second half takes its arguments from it.
    resume_entry = *entry;
    // The phase and the parameters are stored in every case, even when the resume entry carries
    // the parameters as well.
    EXPECT_EQ(sim.registry_value(kInstallKey, "InstallPhase"), "wsl-pending");
    EXPECT_EQ(sim.registry_value(kInstallKey, "BrandName"), c.brand);
    EXPECT_EQ(sim.registry_value(kInstallKey, "CommandName"), c.command);
    EXPECT_EQ(sim.registry_value(kInstallKey, "ScriptUrl"), url);
    quit_and_expect(program, *done, {"exit 0"});
  }

  // The entry Windows would run at the next logon.
  const std::vector<std::string> words = split_windows_command_line(resume_entry);
  ASSERT_FALSE(words.empty());
  EXPECT_EQ(words[0], exe);
  // The first word is the program, which start_installer supplies itself.
  std::vector<std::string> args(words.begin() + 1, words.end());
  if (c.full_command_line) {
    // Compares whole argument lists, so an extra, missing or reordered argument fails as well.
    EXPECT_EQ(args, (std::vector<std::string>{"--resume-install", "--brand-name=" + c.brand,
                                              "--command-name=" + c.command, "--script-url=" + url}))
        << resume_entry;
  } else {
    // The short form is compared as raw text, which also fixes the quotes around the path.
    EXPECT_EQ(resume_entry, "\"" + exe + "\" --resume-install");
  }
  // Holds for both forms; the short one exists to stay within this limit.
  EXPECT_LE(resume_entry.size(), 260U);

  // Second start, with exactly that command line: the installation resumes and succeeds.
  auto program = start_installer(sim, args);
  const auto done = program.wait_for(is_event("server-status"), 0, kFlowWait);
  ASSERT_TRUE(done) << program.transcript();
  // The parameters are reported as present even when the only argument was --resume-install, which
  // shows that they were read back from the install key.
  std::vector<Expected> expected = {"ready", event("initial-state", initial_state(false, false, true, true)),
                                    "window show", "window focus",
                                    log_line("==> Resuming installation after restart...")};
  for (auto& item : run_start(sim)) expected.push_back(item);
  expected.insert(
      expected.end(),
      {ScriptOutput{{"Morrowdesk installer (simulated)", "Resuming installation after restart.",
                     "Installing Morrowdesk into WSL (Ubuntu)...", "Morrowdesk installed.", "Installation complete."},
                    {}},
       step(2, 2, "Done"), step(6, 6, "Starting server"), kKeepAwakeOn, event("install-success", true),
       event("server-status", true)});
  expect_transcript(transcript(program.lines(), 0, *done), expected);
  expect_server_listening(sim);

  // The resumed run gave the script the same parameters.
  auto runs = sim.log_records("powershell.jsonl");
  // The log covers both processes: the run that asked for the restart and the resumed one.
  ASSERT_EQ(runs.size(), 2U);
  for (const Json& run : runs) {
    EXPECT_EQ(run["url"], url);
    EXPECT_EQ(run["brand"], c.brand);
    EXPECT_EQ(run["command"], c.command);
  }
  // Success cleans up: no resume entry, no phase, no names; the script address stays.
  EXPECT_FALSE(sim.registry_value(kRunOnceKey, "KestroInstall"));
  EXPECT_FALSE(sim.registry_value(kInstallKey, "InstallPhase"));
  EXPECT_FALSE(sim.registry_value(kInstallKey, "BrandName"));
  EXPECT_FALSE(sim.registry_value(kInstallKey, "CommandName"));
  EXPECT_EQ(sim.registry_value(kInstallKey, "ScriptUrl"), url);
}

// In the last case the two name arguments alone take 13 + 150 and 15 + 100 characters, 278
// together, which is past 260 before the path and the address are added. The entry must then be
// the short form. The case with blanks tests the quoting.
INSTANTIATE_TEST_SUITE_P(CommandLineLength, RestartAndResume,
                         testing::Values(RestartCase{"short", "Acme", "acme", true},
                                         RestartCase{"with_blanks", "Acme Tools", "acme tools", true},
                                         RestartCase{"longer_than_windows_runs", std::string(150, 'B'),
                                                     std::string(100, 'c'), false}),
                         [](const testing::TestParamInfo<RestartCase>& param) { return param.param.name; });

TEST(InstallFlow, RetryAfterAFailureWithNewParametersSucceeds) {
  Sim sim;
  ASSERT_TRUE(sim.ok());
  auto program = start_installer(sim, {"--start-install", "--script-url=" + sim.install_script_url("fail")});
  const auto failed = program.wait_for(is_event("server-status"), 0, kFlowWait);
  ASSERT_TRUE(failed) << program.transcript();
  // A wait of zero only searches the lines already received. That is enough, because install-error
  // comes before the server-status just seen.
  ASSERT_TRUE(program.wait_for(is_event("install-error"), 0, 0s)) << program.transcript();

  // The page sets the parameters from a pasted command, then retries.
  const std::string url = sim.install_script_url("success");
  const auto set =
      program.invoke(1, "set_install_params", {{"brandName", "Acme"}, {"commandName", "acme"}, {"scriptUrl", url}});
  ASSERT_TRUE(set) << program.transcript();
  EXPECT_EQ((*set)["ok"], true);
  // Checked before the retry: the command itself stores the names, and a later success removes
  // them again.
  EXPECT_EQ(sim.registry_value(kInstallKey, "BrandName"), "Acme");
  const auto retry = program.invoke(2, "retry_install");
  ASSERT_TRUE(retry) << program.transcript();
  EXPECT_EQ((*retry)["ok"], true);
  // The command returns no value; how the installation went is told by the events that follow.
  EXPECT_EQ((*retry)["value"], nullptr);

  // Starts after the failed run's status, which would otherwise match at once.
  const auto done = program.wait_for(is_event("server-status"), *failed + 1, kFlowWait);
  ASSERT_TRUE(done) << program.transcript();
  // The same process is still running, so ready, initial-state and the window lines do not come
  // again.
  std::vector<Expected> expected = run_start(sim);
  expected.insert(expected.end(), {kSuccessOutput, step(2, 2, "Done"), step(6, 6, "Starting server"), kKeepAwakeOn,
                                   event("install-success", true), event("server-status", true)});
  expect_transcript(transcript(program.lines(), *failed + 1, *done), expected);
  expect_server_listening(sim);

  auto runs = sim.log_records("powershell.jsonl");
  // The first record is the failed run, so the retry with the new parameters is at index 1.
  ASSERT_EQ(runs.size(), 2U);
  EXPECT_EQ(runs[1]["url"], url);
  EXPECT_EQ(runs[1]["brand"], "Acme");
  EXPECT_EQ(runs[1]["command"], "acme");
  EXPECT_FALSE(sim.registry_value(kInstallKey, "BrandName"));
  EXPECT_FALSE(sim.registry_value(kInstallKey, "CommandName"));
  EXPECT_EQ(sim.registry_value(kInstallKey, "ScriptUrl"), url);
}

TEST(InstallFlow, StopAndStartThroughTheCommands) {
  Sim sim({.installed = true});
  ASSERT_TRUE(sim.ok());
  auto program = start_installer(sim);
  // last holds the index of the newest status already handled. Each wait below starts one line
  // after it, so an old status is never taken for the answer to a new command.
  auto last = program.wait_for(is_event("server-status"), 0, kFlowWait);
  ASSERT_TRUE(last) << program.transcript();
  ASSERT_EQ(program.lines()[*last]["payload"], true) << program.transcript();
  std::uint16_t port = only_port(sim);
  ASSERT_NE(port, 0);

  // Stop: keep-awake released, the server and its companion both end.
  auto stopped = program.invoke(1, "stop_server");
  ASSERT_TRUE(stopped);
  EXPECT_EQ((*stopped)["value"], nullptr);
  auto next = program.wait_for(is_event("server-status"), *last + 1, kFlowWait);
  ASSERT_TRUE(next) << program.transcript();
  // The order matters: keep-awake is released before the status turns false.
  expect_transcript(transcript(program.lines(), *last + 1, *next), {kKeepAwakeOff, event("server-status", false)});
  expect_server_gone(sim, port);
  last = next;

  // Start: the server step, keep-awake, running.
  auto started = program.invoke(2, "start_server");
  ASSERT_TRUE(started);
  EXPECT_EQ((*started)["value"], nullptr);
  next = program.wait_for(is_event("server-status"), *last + 1, kFlowWait);
  ASSERT_TRUE(next) << program.transcript();
  // Starting by command shows the server step but neither install-success nor show-dashboard,
  // unlike the two ways the server comes up at program start.
  expect_transcript(transcript(program.lines(), *last + 1, *next),
                    {step(6, 6, "Starting server"), kKeepAwakeOn, event("server-status", true)});
  expect_server_listening(sim);
  // Read again because the new server need not listen on the port of the old one.
  port = only_port(sim);
  last = next;

  // And stop again.
  stopped = program.invoke(3, "stop_server");
  ASSERT_TRUE(stopped);
  next = program.wait_for(is_event("server-status"), *last + 1, kFlowWait);
  ASSERT_TRUE(next) << program.transcript();
  expect_transcript(transcript(program.lines(), *last + 1, *next), {kKeepAwakeOff, event("server-status", false)});
  expect_server_gone(sim, port);
}

TEST(InstallFlow, StopThatTheServerIgnoresGivesUpAndReportsRunning) {
  Sim sim({.installed = true, .server_mode = "ignore-term"});
  ASSERT_TRUE(sim.ok());
  auto program = start_installer(sim);
  const auto started = program.wait_for(is_event("server-status"), 0, kFlowWait);
  ASSERT_TRUE(started) << program.transcript();
  ASSERT_EQ(program.lines()[*started]["payload"], true) << program.transcript();

  // Taken before the command is sent, so the measured time covers the whole stop.
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(program.invoke(1, "stop_server"));
  // 60 probes, 250 ms apart, before the stop worker gives up.
  const auto done = program.wait_for(is_event("server-status"), *started + 1, kFlowWait);
  ASSERT_TRUE(done) << program.transcript();
  // 60 probes at 250 ms come to about 15 s; the bound of 14 s leaves some slack while still
  // failing a stop that gives up early.
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 14s) << "the stop did not wait for the server";
  // The status is true because the server still runs, although keep-awake was released when the
  // stop began and is not asked for again here.
  expect_transcript(transcript(program.lines(), *started + 1, *done), {kKeepAwakeOff, event("server-status", true)});
  const ServerProcesses left = server_processes(sim);
  EXPECT_EQ(left.servers, 1U);
  EXPECT_EQ(left.companions, 1U);
  // With no pid file, or with several, only_port gives 0 and this fails, so the pid file must have
  // survived the failed stop too.
  EXPECT_TRUE(tcp_connects(only_port(sim)));
}

TEST(InstallFlow, SecondCopyBringsTheFirstOnesWindowForward) {
  Sim sim;
  ASSERT_TRUE(sim.ok());
  // Nothing installed and nothing asked: the first copy shows its window and waits.
  auto first = start_installer(sim);
  // Focus is the last window line of a first start, so waiting for it gives the complete opening
  // sequence. A lambda is used because the line's type is window, not event.
  const auto shown = first.wait_for(
      [](const Json& line) { return line.value("type", "") == "window" && line.value("action", "") == "focus"; }, 0,
      30s);
  ASSERT_TRUE(shown) << first.transcript();
  expect_transcript(
      transcript(first.lines(), 0, *shown),
      {"ready", event("initial-state", initial_state(false, false, false, false)), "window show", "window focus"});

  // Shares the sim with the first copy, which is how the two meet. The flag is there to show that
  // the second copy doesn't act on it.
  auto second = start_installer(sim, {"--start-install"});
  ASSERT_EQ(second.wait_exit(30s), 0) << second.transcript();
  // The second copy ends before it has a window, a tray or a start-up worker.
  expect_transcript(transcript(second.lines(), 0, second.lines().size()), {"exit 0"});

  // Begins after the first focus line, so only a new request to come forward can match.
  const auto forward = first.wait_for(
      [](const Json& line) { return line.value("type", "") == "window" && line.value("action", "") == "focus"; },
      *shown + 1, 30s);
  ASSERT_TRUE(forward) << first.transcript();
  // Unminimize comes first here, unlike at start-up, since the first copy's window may have been
  // minimized in the meantime.
  expect_transcript(transcript(first.lines(), *shown + 1, *forward),
                    {"window unminimize", "window show", "window focus"});
  // Checked once the first copy has reacted, and covers both copies, as they write to the same
  // log.
  EXPECT_TRUE(sim.log_records("powershell.jsonl").empty()) << "the second copy's --start-install was acted on";
}

}  // namespace
}  // namespace md::test
