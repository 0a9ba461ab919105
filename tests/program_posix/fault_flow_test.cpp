// Faults from outside, driven end to end through the headless program against the
// simulated environment (sim/): servers that misbehave, an install script killed in the
// middle of a line, programs that cannot be started, a read-only and a full stand-in
// registry and temporary directory. Each case checks the program's own outcome, that the
// error is told, that the program still answers commands afterwards and that what was
// written before the fault is intact.
//
// Covered elsewhere and not repeated here: the update check against a server that never
// answers, closes without an answer or sends an endless body (HeadlessUpdateOutcomes),
// event posts that hang, close or redirect forever (HeadlessNetwork,
// HeadlessTelemetryRoutes), a probe that never answers at start-up and through
// check_network (HeadlessProbe).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "posix/temp_dir.hpp"
#include "program_posix/install_flow_support.hpp"

#include "support/loopback_http_server.hpp"

namespace md::test {
namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;
using Fault = LoopbackHttpServer::Fault;
using Env = std::map<std::string, std::string>;

// The program in the sim's environment with `changes` applied; `wrapper` (a command line
// that ends by running its arguments) goes in front of it when given.
HeadlessProcess start_program(const Sim& sim, const Env& changes, std::vector<std::string> args = {},
                              std::vector<std::string> wrapper = {}) {
  Env env = sim.env();
  for (const auto& [name, value] : changes) env[name] = value;
  args.insert(args.begin(), "--headless");
  if (wrapper.empty()) return HeadlessProcess(MORROWDESK_INSTALLER_PATH, args, env);
  std::vector<std::string> rest(wrapper.begin() + 1, wrapper.end());
  rest.emplace_back(MORROWDESK_INSTALLER_PATH);
  rest.insert(rest.end(), args.begin(), args.end());
  return HeadlessProcess(wrapper.front(), rest, env);
}

// The program answers commands: the server status and the initial state.
void expect_still_serving(HeadlessProcess& program, std::int64_t id) {
  const auto status = program.invoke(id, "get_server_status");
  ASSERT_TRUE(status) << program.transcript();
  EXPECT_EQ(status->at("ok"), true) << status->dump();
  EXPECT_TRUE(status->at("value").is_boolean()) << status->dump();
  const auto state = program.invoke(id + 1, "get_initial_state");
  ASSERT_TRUE(state) << program.transcript();
  EXPECT_EQ(state->at("ok"), true) << state->dump();
  EXPECT_TRUE(state->at("value").is_object()) << state->dump();
}

void quit(HeadlessProcess& program) {
  program.close_input();
  EXPECT_EQ(program.wait_exit(30s), 0) << program.transcript();
}

// The texts of an install log whose every line is complete ("[seconds] text" and a line
// end); a line that is not fails the running test.
std::vector<std::string> complete_log_lines(const std::string& content) {
  static const std::regex kLine(R"(\[[0-9]+\] (.*))");
  std::vector<std::string> texts;
  std::size_t start = 0;
  while (start < content.size()) {
    const std::size_t end = content.find('\n', start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "the install log ends inside a line: " << content.substr(start);
      break;
    }
    const std::string line = content.substr(start, end - start);
    std::smatch match;
    if (std::regex_match(line, match, kLine)) {
      texts.push_back(match[1]);
    } else {
      ADD_FAILURE() << "not a complete install log line: " << line;
    }
    start = end + 1;
  }
  return texts;
}

// The payloads of the install-log events, in order.
std::vector<std::string> install_log_events(const HeadlessProcess& program) {
  std::vector<std::string> out;
  for (const Json& line : program.lines()) {
    if (text_member(line, "type") == "event" && text_member(line, "name") == "install-log") {
      out.push_back(text_member(line, "payload"));
    }
  }
  return out;
}

// True when `part` occurs in `whole` in the same order (not necessarily next to each other).
bool in_order(const std::vector<std::string>& whole, const std::vector<std::string>& part) {
  auto at = whole.begin();
  for (const std::string& wanted : part) {
    at = std::find(at, whole.end(), wanted);
    if (at == whole.end()) return false;
    ++at;
  }
  return true;
}

std::size_t count_of(const std::vector<std::string>& texts, const std::string& wanted) {
  return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), wanted));
}

// ------------------------------------------------------------------ network faults

// A server on port 80 of a loopback address of its own: the probe only asks the default port.
std::unique_ptr<LoopbackHttpServer> port80_server() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    auto server = std::make_unique<LoopbackHttpServer>(random_loopback_host(), 80);
    if (server->ok()) return server;
    if (server->error() == EACCES) return nullptr;
  }
  return nullptr;
}

enum class Service { Update, Probe, Support };

struct NetworkFault {
  const char* name;
  Service service;
  // Either the sim's own server misbehaves through these settings ...
  std::vector<std::pair<std::string, std::string>> sim_settings;
  // ... or, when there are none, a loopback server with this fault and reply does.
  Fault fault = Fault::None;
  Reply reply = Reply::status_only(200, "ok");
  // The outcome: the probe's answer or whether the contact went through; the update
  // check always fails here, with `error` after the box's own words.
  bool succeeds = false;
  std::string error;
  // The request's own bound (both endpoints together for the contact).
  std::chrono::seconds bound{3};
};

void PrintTo(const NetworkFault& c, std::ostream* out) { *out << c.name; }

class FaultNetwork : public testing::TestWithParam<NetworkFault> {};

TEST_P(FaultNetwork, EndsWithinTheBoundWithTheOutcomeAndKeepsServing) {
  const NetworkFault& c = GetParam();
  Sim sim;
  ASSERT_TRUE(sim.ok());
  for (const auto& [key, value] : c.sim_settings) ASSERT_TRUE(sim.set(key, value));
  std::unique_ptr<LoopbackHttpServer> server;
  std::string base = "http://" + sim.host();
  Env changes;
  if (c.sim_settings.empty()) {
    server = port80_server();
    if (!server) GTEST_SKIP() << "port 80 on a loopback address needs root";
    server->fault(c.fault);
    server->handle([reply = c.reply](const ReceivedRequest&) { return reply; });
    base = server->base();
    changes = {{"MORROWDESK_UPDATE_MANIFEST_URL", base + "/morrowdesk-installer/latest.json"},
               {"MORROWDESK_WEBSITE_BASE", base + "/website"},
               {"MORROWDESK_TELEMETRY_BASE", base + "/telemetry"}};
  }
  auto program = start_program(sim, changes);
  // The start-up worker opens the install log before it reports the initial state.
  ASSERT_TRUE(program.wait_for(is_event("initial-state"), 0, 20s)) << program.transcript();
  const auto limit = c.bound + 3s;
  std::int64_t id = 1;

  switch (c.service) {
    case Service::Update: {
      const auto start = SteadyClock::now();
      const auto accepted = program.invoke(id++, "check_update");
      ASSERT_TRUE(accepted) << program.transcript();
      EXPECT_EQ(accepted->at("ok"), true);
      const auto dialog = program.wait_for_line(is_type("dialog"), 0, limit);
      ASSERT_TRUE(dialog) << program.transcript();
      EXPECT_LT(SteadyClock::now() - start, limit);
      const std::string message = text_member(*dialog, "message");
      EXPECT_TRUE(message.starts_with("Failed to check for updates: " + c.error)) << message;
      program.send({{"type", "dialog_answer"}, {"id", dialog->at("id")}, {"answer", "ok"}});
      break;
    }
    case Service::Probe: {
      // The page's probe of a pasted address (on the UI thread), then the retry of the
      // stored address (on a background thread).
      const std::string script = base + "/install/success/install.ps1";
      auto start = SteadyClock::now();
      program.send_invoke(id, "probe_script_url", {{"scriptUrl", script}});
      const auto probed = program.wait_for_result(id++, limit);
      ASSERT_TRUE(probed) << program.transcript();
      EXPECT_LT(SteadyClock::now() - start, limit);
      EXPECT_EQ(probed->at("value"), c.succeeds) << probed->dump();
      ASSERT_TRUE(program.invoke(id++, "set_install_params",
                                 {{"brandName", nullptr}, {"commandName", nullptr}, {"scriptUrl", script}}));
      start = SteadyClock::now();
      program.send_invoke(id, "check_network");
      const auto checked = program.wait_for_result(id++, limit);
      ASSERT_TRUE(checked) << program.transcript();
      EXPECT_LT(SteadyClock::now() - start, limit);
      EXPECT_EQ(checked->at("value"), c.succeeds) << checked->dump();
      break;
    }
    case Service::Support: {
      const auto start = SteadyClock::now();
      program.send_invoke(id, "submit_support_contact", {{"wechat", "wx-1"}, {"email", "me@example.com"}});
      const auto result = program.wait_for_result(id++, limit);
      ASSERT_TRUE(result) << program.transcript();
      EXPECT_LT(SteadyClock::now() - start, limit);
      EXPECT_EQ(result->at("ok"), c.succeeds) << result->dump();
      if (!c.succeeds) {
        EXPECT_EQ(text_member(*result, "error"), "Failed to submit contact") << result->dump();
      }
      break;
    }
  }
  expect_still_serving(program, 100);
  quit(program);
  if (c.service == Service::Probe) {
    // Both probes are in the log with their outcome, on complete lines.
    const auto texts =
        complete_log_lines(read_text_file(sim.env().at("TMPDIR") + "/morrowdesk_install.log").value_or(""));
    const std::string line = "probe " + base + " => " + (c.succeeds ? "ok" : "failed");
    EXPECT_EQ(count_of(texts, line), 2U) << line;
  }
}

const Reply kManifest = Reply::status_only(200, R"({"version":"0.3.12"})");
const Reply kAccepted = Reply::status_only(200, R"({"ok":true})");

INSTANTIATE_TEST_SUITE_P(
    Fault, FaultNetwork,
    testing::Values(
        NetworkFault{.name = "update_reset",
                     .service = Service::Update,
                     .fault = Fault::Reset,
                     .reply = kManifest,
                     .error = "Recv failure",
                     .bound = 10s},
        NetworkFault{.name = "update_trickle",
                     .service = Service::Update,
                     .fault = Fault::Trickle,
                     .reply = kManifest,
                     .error = "Operation timed out",
                     .bound = 10s},
        NetworkFault{.name = "update_garbage",
                     .service = Service::Update,
                     .fault = Fault::Garbage,
                     .reply = kManifest,
                     .error = "",
                     .bound = 10s},
        NetworkFault{.name = "update_redirect_loop",
                     .service = Service::Update,
                     .sim_settings = {{"mode.manifest", "redirect-loop"}},
                     .error = "too many redirects",
                     .bound = 10s},
        // A valid manifest of 16 MiB, announced by its length: more than the client keeps.
        NetworkFault{.name = "update_huge_manifest",
                     .service = Service::Update,
                     .sim_settings = {{"manifest-mode", "huge"}},
                     .error = "response body too large",
                     .bound = 10s},
        NetworkFault{.name = "probe_reset", .service = Service::Probe, .fault = Fault::Reset},
        NetworkFault{.name = "probe_trickle", .service = Service::Probe, .fault = Fault::Trickle},
        NetworkFault{.name = "probe_garbage", .service = Service::Probe, .fault = Fault::Garbage},
        // A probe only waits for the head: an endless body after it still counts as an answer.
        NetworkFault{
            .name = "probe_endless_body", .service = Service::Probe, .reply = Reply::endless_body(), .succeeds = true},
        NetworkFault{.name = "probe_hang", .service = Service::Probe, .sim_settings = {{"mode.root", "hang"}}},
        NetworkFault{
            .name = "probe_redirect_loop", .service = Service::Probe, .sim_settings = {{"mode.root", "redirect-loop"}}},
        NetworkFault{.name = "support_reset",
                     .service = Service::Support,
                     .fault = Fault::Reset,
                     .reply = kAccepted,
                     .bound = 20s},
        NetworkFault{.name = "support_trickle",
                     .service = Service::Support,
                     .fault = Fault::Trickle,
                     .reply = kAccepted,
                     .bound = 20s},
        NetworkFault{.name = "support_garbage",
                     .service = Service::Support,
                     .fault = Fault::Garbage,
                     .reply = kAccepted,
                     .bound = 20s},
        // The contact is delivered once the head has arrived, whatever follows it.
        NetworkFault{.name = "support_endless_body",
                     .service = Service::Support,
                     .reply = Reply::endless_body(),
                     .succeeds = true,
                     .bound = 20s},
        NetworkFault{.name = "support_hang",
                     .service = Service::Support,
                     .sim_settings = {{"mode.website", "hang"}, {"mode.telemetry", "hang"}},
                     .bound = 20s},
        NetworkFault{.name = "support_redirect_loop",
                     .service = Service::Support,
                     .sim_settings = {{"mode.website", "redirect-loop"}, {"mode.telemetry", "redirect-loop"}},
                     .bound = 20s}),
    [](const testing::TestParamInfo<NetworkFault>& param_info) { return std::string(param_info.param.name); });

// ------------------------------------------------------------------ install script killed

TEST(FaultInstall, ScriptKilledInTheMiddleOfALineLogsThePartOnceAndFails) {
  Sim sim;
  ASSERT_TRUE(sim.ok());
  auto program = start_program(sim, {}, {"--start-install", "--script-url=" + sim.install_script_url("killed")});
  const auto error = program.wait_for_line(is_event("install-error"), 0, kFlowWait);
  ASSERT_TRUE(error) << program.transcript();
  EXPECT_EQ(text_member(*error, "payload"), "install.ps1 exited with code 137");
  ASSERT_TRUE(program.wait_for(is_event("server-status"), 0, kFlowWait)) << program.transcript();
  expect_still_serving(program, 1);

  const std::vector<std::string> script = {"==> Running install.ps1...", "Morrowdesk installer (simulated)",
                                           "Downloading Ubuntu...", "Unpacking 1 of 3", "Unpacking 2 of 3 ... 40%"};
  const std::vector<std::string> events = install_log_events(program);
  EXPECT_TRUE(in_order(events, script)) << program.transcript();
  EXPECT_EQ(count_of(events, "Unpacking 2 of 3 ... 40%"), 1U) << program.transcript();
  EXPECT_EQ(events.back(), "Unpacking 2 of 3 ... 40%") << program.transcript();
  quit(program);

  const auto texts =
      complete_log_lines(read_text_file(sim.env().at("TMPDIR") + "/morrowdesk_install.log").value_or(""));
  EXPECT_TRUE(in_order(texts, script));
  EXPECT_EQ(count_of(texts, "Unpacking 2 of 3 ... 40%"), 1U);
  EXPECT_TRUE(sim.pid_file_ports().empty());
}

// ------------------------------------------------------------------ programs that cannot start

struct MissingProgram {
  const char* name;
  const char* setting;
  bool installed;            // the sim starts with Morrowdesk installed
  const char* event;         // the event that tells
  std::string payload_part;  // a part of its payload
};

void PrintTo(const MissingProgram& c, std::ostream* out) { *out << c.name; }

class FaultMissingProgram : public testing::TestWithParam<MissingProgram> {};

TEST_P(FaultMissingProgram, IsReportedAndTheProgramKeepsServing) {
  const MissingProgram& c = GetParam();
  Sim sim({.installed = c.installed});
  ASSERT_TRUE(sim.ok());
  ASSERT_TRUE(sim.set(c.setting, "1"));
  std::vector<std::string> args;
  if (!c.installed) args = {"--start-install", "--script-url=" + sim.install_script_url("success")};
  auto program = start_program(sim, {}, args);
  const auto told = program.wait_for_line(is_event(c.event), 0, kFlowWait);
  ASSERT_TRUE(told) << program.transcript() << program.stderr_text();
  const std::string payload =
      told->at("payload").is_string() ? text_member(*told, "payload") : told->at("payload").dump();
  EXPECT_NE(payload.find(c.payload_part), std::string::npos) << payload;
  expect_still_serving(program, 1);
  EXPECT_TRUE(sim.pid_file_ports().empty());
  quit(program);
}

INSTANTIATE_TEST_SUITE_P(
    Fault, FaultMissingProgram,
    testing::Values(MissingProgram{"powershell", "powershell-missing", false, "install-error",
                                   "No such file or directory"},
                    MissingProgram{"wsl", "wsl-missing", true, "initial-state", "\"installed\":false"}),
    [](const testing::TestParamInfo<MissingProgram>& param_info) { return std::string(param_info.param.name); });

// ------------------------------------------------------------------ files that cannot be written

// Runs its arguments in a mount namespace of their own after `setup` (shell commands);
// the pid of the program is written to `pid_file` first, so that the test can look at
// files through /proc/PID/root while it runs.
std::vector<std::string> in_mount_namespace(const std::string& setup, const std::string& pid_file) {
  return {"/usr/bin/unshare",
          "-m",
          "--propagation",
          "private",
          "/bin/sh",
          "-c",
          "set -e\n" + setup + "\necho $$ > '" + pid_file + "'\nexec \"$@\"",
          "md-fault-ns"};
}

bool mount_namespaces_work() {
  const ProgramOutput probe = run_program({"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
                                           "mount -t tmpfs -o size=64k tmpfs /mnt && mount -o remount,ro /mnt"},
                                          20s);
  return probe.exit_code == 0;
}

std::optional<int> read_pid(const std::string& pid_file) {
  std::optional<int> pid;
  eventually([&] {
    const auto text = read_text_file(pid_file);
    if (!text || text->empty() || text->back() != '\n') return false;
    pid = std::stoi(*text);
    return true;
  });
  return pid;
}

constexpr std::string_view kKeptKey = "HKEY_CURRENT_USER\\Software\\Morrowdesk\\Kept";

void seed(const Sim& sim, std::string_view key, std::string_view value, const std::string& text) {
  const fs::path path = sim.registry_value_path(key, value);
  fs::create_directories(path.parent_path());
  write_file(path, text);
}

TEST(FaultFiles, ReadOnlyRegistryReportsTheFailedWriteAndKeepsTheRest) {
  if (!mount_namespaces_work()) GTEST_SKIP() << "no mount namespace here (unshare -m needs root)";
  Sim sim;
  ASSERT_TRUE(sim.ok());
  // A restart is pending: a script that ends with 0 makes the program write the resume
  // entry, which a read-only registry refuses. Root ignores file modes, so the registry
  // is a read-only bind mount of itself.
  seed(sim, kInstallKey, "InstallPhase", "wsl-pending");
  seed(sim, kInstallKey, "BrandName", "Before");
  const std::string reg = sim.registry_dir();
  const std::string pid_file = sim.scratch_dir() + "/program.pid";
  auto program = start_program(
      sim, {}, {"--start-install", "--brand-name=Acme", "--script-url=" + sim.install_script_url("exit-0")},
      in_mount_namespace("mount --bind '" + reg + "' '" + reg + "'\nmount -o remount,bind,ro '" + reg + "'", pid_file));
  const auto reboot = program.wait_for_line(is_event("install-reboot"), 0, kFlowWait);
  ASSERT_TRUE(reboot) << program.transcript() << program.stderr_text();
  const std::vector<std::string> events = install_log_events(program);
  const auto warning = std::find_if(events.begin(), events.end(), [](const std::string& e) {
    return e.starts_with("==> Warning: Failed to write RunOnce registry: ");
  });
  ASSERT_NE(warning, events.end()) << program.transcript();
  EXPECT_NE(warning->find("Read-only file system"), std::string::npos) << *warning;
  expect_still_serving(program, 1);
  quit(program);

  // Nothing was lost: the stored values as before, the log with every line in order.
  EXPECT_EQ(sim.registry_value(kInstallKey, "InstallPhase"), "wsl-pending");
  EXPECT_EQ(sim.registry_value(kInstallKey, "BrandName"), "Before");
  EXPECT_FALSE(sim.registry_value(kRunOnceKey, "KestroInstall"));
  const auto texts =
      complete_log_lines(read_text_file(sim.env().at("TMPDIR") + "/morrowdesk_install.log").value_or(""));
  EXPECT_TRUE(in_order(texts, {"==> Running install.ps1...", "Morrowdesk installer (simulated)",
                               "Simulated install script ending with code 0", *warning}));
}

TEST(FaultFiles, FullDiskKeepsEveryLogLineWrittenCompleteAndTheProgramRunning) {
  if (!mount_namespaces_work()) GTEST_SKIP() << "no mount namespace here (unshare -m needs root)";
  Sim sim({.installed = true});
  ASSERT_TRUE(sim.ok());
  // A value of another key (a successful installation clears its own ones).
  seed(sim, kKeptKey, "Kept", "Before");
  const std::string reg = sim.registry_dir();
  const std::string tmp = sim.env().at("TMPDIR");
  const std::string copy = sim.scratch_dir() + "/registry-copy";
  const std::string pid_file = sim.scratch_dir() + "/program.pid";
  // Two file systems of 64 KiB: the temporary directory (the install log) with a few
  // KiB left, the registry (its values copied in) with nothing left.
  const std::string setup = "cp -a '" + reg + "' '" + copy + "'\n" + "mount -t tmpfs -o size=64k md-full '" + tmp +
                            "'\n" + "mount -t tmpfs -o size=64k md-full '" + reg + "'\n" + "cp -a '" + copy + "/.' '" +
                            reg + "/'\n" + "head -c 49152 /dev/zero > '" + tmp + "/.filler'\n" +
                            "head -c 65536 /dev/zero > '" + reg + "/.filler' 2>/dev/null || true";
  auto program = start_program(sim, {}, {}, in_mount_namespace(setup, pid_file));
  ASSERT_TRUE(program.wait_for(is_event("initial-state"), 0, 20s)) << program.transcript() << program.stderr_text();
  const auto pid = read_pid(pid_file);
  ASSERT_TRUE(pid);
  const std::string inside = "/proc/" + std::to_string(*pid) + "/root";

  // A reinstall whose output is far more than the log has room for.
  ASSERT_TRUE(program.invoke(1, "set_install_params",
                             {{"brandName", nullptr},
                              {"commandName", nullptr},
                              {"scriptUrl", sim.install_script_url("noisy-huge", "n=4000&install=0")}}));
  ASSERT_TRUE(program.invoke(2, "reinstall"));
  const auto done = program.wait_for(
      [](const Json& line) {
        const std::string name = text_member(line, "name");
        return name == "install-success" || name == "install-error";
      },
      0, kFlowWait);
  ASSERT_TRUE(done) << program.transcript();
  const std::vector<std::string> events = install_log_events(program);
  EXPECT_EQ(count_of(events, "Installation finished"), 1U);
  expect_still_serving(program, 10);

  // The log holds a prefix of the lines, each complete, until the disk was full.
  const auto log = read_text_file(inside + tmp + "/morrowdesk_install.log");
  ASSERT_TRUE(log);
  const auto texts = complete_log_lines(*log);
  EXPECT_GT(log->size(), 4096U) << program.stderr_text() << "\n" << run_program({"/bin/ls", "-la", inside + tmp}).out;
  EXPECT_TRUE(in_order(texts, {"==> Running install.ps1...", "Morrowdesk installer (simulated)"}));
  // Every install line in the log is the next one the page got.
  std::vector<std::string> logged_script_lines;
  bool started = false;
  for (const std::string& t : texts) {
    if (t == "==> Running install.ps1...") started = true;
    if (started) logged_script_lines.push_back(t);
  }
  const auto run_start_at = std::find(events.begin(), events.end(), "==> Running install.ps1...");
  ASSERT_NE(run_start_at, events.end());
  ASSERT_LE(logged_script_lines.size(), static_cast<std::size_t>(events.end() - run_start_at));
  EXPECT_TRUE(std::equal(logged_script_lines.begin(), logged_script_lines.end(), run_start_at));
  EXPECT_LT(logged_script_lines.size(), static_cast<std::size_t>(events.end() - run_start_at))
      << "the disk never filled";
  // The registry's values are as they were.
  EXPECT_EQ(read_text_file(inside + sim.registry_value_path(kKeptKey, "Kept")), "Before");
  quit(program);
}

}  // namespace
}  // namespace md::test
