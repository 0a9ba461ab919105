// The program as a black box against the simulated environment (sim/): uninstalling
// Morrowdesk from WSL, the server log viewer with its Explorer link, and the restart.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program_posix/install_flow_support.hpp"

namespace md::test {
namespace {

constexpr std::string_view kUninstallPath = "/kestro-ai/morrowdesk/main/scripts/uninstall.sh";

// The transcript without what the stop worker adds in between (it runs beside the
// uninstall worker and ends whenever the server is gone).
std::vector<std::string> without_stop_worker(const std::vector<std::string>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) {
    if (entry.starts_with("execution_state ") || entry.starts_with("event server-status ")) continue;
    out.push_back(entry);
  }
  return out;
}

// The server up after the start-up worker, and its port.
std::uint16_t wait_for_running_server(const Sim& sim, HeadlessProcess& program, std::size_t& last) {
  const auto started = program.wait_for(is_event("server-status"), 0, kFlowWait);
  if (!started || program.lines()[*started]["payload"] != true) {
    ADD_FAILURE() << "the server did not come up\n" << program.transcript();
    return 0;
  }
  last = *started;
  const auto ports = sim.pid_file_ports();
  return ports.size() == 1 ? ports[0] : 0;
}

TEST(UninstallFlow, StopsTheServerAndRunsTheScriptFromTheFirstMirrorWithTheAnswer) {
  Sim sim({.installed = true});
  ASSERT_TRUE(sim.ok());
  // The open internet is blocked, so the script comes from the first mirror.
  ASSERT_TRUE(sim.set("head.global", "close"));
  auto program = start_installer(sim);
  std::size_t last = 0;
  const std::uint16_t port = wait_for_running_server(sim, program, last);
  ASSERT_NE(port, 0);
  const std::string kestro_dir = sim.dir() + "/distro/root/.kestro";
  ASSERT_TRUE(std::filesystem::exists(kestro_dir));

  const auto answer = program.invoke(1, "uninstall_morrowdesk", {{"keepConfig", false}});
  ASSERT_TRUE(answer) << program.transcript();
  EXPECT_EQ((*answer)["ok"], true);
  EXPECT_EQ((*answer)["value"], nullptr);
  const auto done = program.wait_for(is_event("uninstall-success"), last + 1, kFlowWait);
  ASSERT_TRUE(done) << program.transcript();

  const std::vector<std::string> entries = transcript(program.lines(), last + 1, *done);
  expect_transcript(
      without_stop_worker(entries),
      {event("start-uninstall", nullptr), step(1, 3, "Stopping server..."),
       log_line("==> Checking if Morrowdesk is running..."), log_line("==> Stopping Morrowdesk server..."),
       log_line("==> Server stop signal sent"), step(2, 3, "Running uninstaller..."),
       log_line("==> Running uninstall script..."),
       ScriptOutput{
           {"==> Uninstalling Morrowdesk", "Configuration and data deleted.", "Morrowdesk has been uninstalled."}, {}},
       step(3, 3, "Done"), log_line("==> Uninstallation complete!"), event("uninstall-success", nullptr)});

  // The stop worker ends with its own status, the server gone and keep-awake released.
  const auto stopped = program.wait_for(is_event("server-status"), last + 1, kFlowWait);
  ASSERT_TRUE(stopped) << program.transcript();
  EXPECT_EQ(program.lines()[*stopped]["payload"], false);
  EXPECT_TRUE(eventually([&] { return sim.pid_file_ports().empty(); }));
  EXPECT_FALSE(tcp_connects(port));

  // The script was fetched from the mirror and read "y" (delete the data).
  bool fetched_from_mirror = false;
  for (const Json& request : sim.log_records("http.jsonl")) {
    if (request.value("method", "") == "GET" &&
        request.value("path", "") == "/mirror-a" + std::string(kUninstallPath)) {
      fetched_from_mirror = true;
    }
  }
  EXPECT_TRUE(fetched_from_mirror);
  const auto runs = sim.log_records("uninstall.jsonl");
  ASSERT_EQ(runs.size(), 1U);
  EXPECT_EQ(runs[0]["answer"], "y");
  EXPECT_FALSE(std::filesystem::exists(kestro_dir));
  // The stop, the script and the checks went through wsl as the desktop's user.
  expect_only_wsl_as_desktop_user(sim);

  // The install log tells what the machine could reach and what happened.
  const auto log = read_text_file(sim.env().at("TMPDIR") + "/morrowdesk_install.log");
  ASSERT_TRUE(log);
  EXPECT_NE(log->find("network probe: "), std::string::npos) << *log;
  EXPECT_NE(log->find("pick_cn_cdn: "), std::string::npos) << *log;
  EXPECT_NE(log->find("==> Uninstallation complete!"), std::string::npos) << *log;

  // Morrowdesk counts as not installed now.
  const auto state = program.invoke(2, "get_initial_state");
  ASSERT_TRUE(state) << program.transcript();
  EXPECT_EQ((*state)["value"]["installed"], false);
}

struct UninstallFailureCase {
  std::string name;
  std::string outcome;                   // the sim's uninstall-outcome
  std::vector<std::string> unreachable;  // services whose HEAD gets no answer
  std::string error;
};

void PrintTo(const UninstallFailureCase& c, std::ostream* out) { *out << c.name; }

class UninstallFailure : public testing::TestWithParam<UninstallFailureCase> {};

TEST_P(UninstallFailure, EndsWithTheErrorAndKeepsMorrowdeskInstalled) {
  const UninstallFailureCase& c = GetParam();
  Sim sim({.installed = true});
  ASSERT_TRUE(sim.ok());
  ASSERT_TRUE(sim.set("uninstall-outcome", c.outcome));
  for (const auto& service : c.unreachable) {
    ASSERT_TRUE(sim.set("head." + service, "close"));
  }
  auto program = start_installer(sim);
  std::size_t last = 0;
  ASSERT_NE(wait_for_running_server(sim, program, last), 0);

  ASSERT_TRUE(program.invoke(1, "uninstall_morrowdesk", {{"keepConfig", true}}));
  const auto done = program.wait_for(is_event("uninstall-error"), last + 1, kFlowWait);
  ASSERT_TRUE(done) << program.transcript();
  EXPECT_EQ(program.lines()[*done]["payload"], c.error);
  EXPECT_FALSE(program.wait_for(is_event("uninstall-success"), last + 1, std::chrono::milliseconds(0)));
  EXPECT_TRUE(program.wait_for_stderr("Uninstall error: " + c.error + "\n"));
  EXPECT_TRUE(std::filesystem::exists(sim.dir() + "/distro/root/.local/bin/morrowdesk"));
  const auto state = program.invoke(2, "get_initial_state");
  ASSERT_TRUE(state) << program.transcript();
  EXPECT_EQ((*state)["value"]["installed"], true);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UninstallFailure,
    testing::Values(UninstallFailureCase{"script_exits_2", "exit-2", {}, "Command failed with exit code: 2"},
                    UninstallFailureCase{
                        "no_source_reachable", "success", {"global", "raw", "mirror-a", "mirror-b"}, "network_error"}),
    [](const testing::TestParamInfo<UninstallFailureCase>& param) { return param.param.name; });

TEST(ServerLogFlow, NewestServerLogWithItsWindowsPathAndExplorerOnIt) {
  Sim sim({.installed = true});
  ASSERT_TRUE(sim.ok());
  auto program = start_installer(sim);
  std::size_t last = 0;
  const std::uint16_t port = wait_for_running_server(sim, program, last);
  ASSERT_NE(port, 0);

  const auto answer = program.invoke(1, "read_server_log");
  ASSERT_TRUE(answer) << program.transcript();
  ASSERT_EQ((*answer)["ok"], true) << answer->dump();
  const Json& log = (*answer)["value"];
  const std::string filename = log.value("filename", "");
  EXPECT_TRUE(filename.starts_with("kestro-") && filename.ends_with(".log")) << filename;
  EXPECT_EQ(log.value("filepath", ""), "\\\\wsl.localhost\\Ubuntu\\root\\.kestro\\logger\\" + filename);
  // The server writes this line before its pid file, so it is there once the server counts as running.
  EXPECT_NE(log.value("content", "").find("launched by installer)"), std::string::npos) << log.dump();

  const auto revealed = program.invoke(2, "reveal_in_finder", {{"path", log["filepath"]}});
  ASSERT_TRUE(revealed) << program.transcript();
  EXPECT_EQ((*revealed)["ok"], true);
  EXPECT_TRUE(eventually([&] { return !sim.log_records("explorer.jsonl").empty(); }));
  const auto opened = sim.log_records("explorer.jsonl");
  ASSERT_EQ(opened.size(), 1U);
  EXPECT_EQ(opened[0]["argv"], Json::array({"/select," + log.value("filepath", "")}));
  // The server log was found through wsl as the desktop's user; Explorer runs as it is.
  expect_only_wsl_as_desktop_user(sim);
}

TEST(ServerLogFlow, WithoutAServerLogTheInstallLogIsShown) {
  Sim sim;
  ASSERT_TRUE(sim.ok());
  auto program = start_installer(sim);
  ASSERT_TRUE(program.wait_for(is_event("initial-state"), 0, kFlowWait)) << program.transcript();
  ASSERT_TRUE(program.invoke(1, "write_log", {{"msg", "from the page"}}));

  const auto answer = program.invoke(2, "read_server_log");
  ASSERT_TRUE(answer) << program.transcript();
  ASSERT_EQ((*answer)["ok"], true) << answer->dump();
  const Json& log = (*answer)["value"];
  EXPECT_EQ(log["filename"], "morrowdesk_install.log");
  EXPECT_EQ(log["filepath"], sim.env().at("TMPDIR") + "/morrowdesk_install.log");
  EXPECT_NE(log.value("content", "").find("] from the page"), std::string::npos) << log.dump();
}

TEST(RebootFlow, RestartsAtOnceAndAnswersNullEvenWithoutShutdown) {
  for (const bool missing : {false, true}) {
    Sim sim;
    ASSERT_TRUE(sim.ok());
    if (missing) {
      ASSERT_TRUE(sim.set("shutdown-missing", "1"));
    }
    auto program = start_installer(sim);
    const auto answer = program.invoke(1, "reboot_system");
    ASSERT_TRUE(answer) << program.transcript();
    EXPECT_EQ((*answer)["ok"], true);
    EXPECT_EQ((*answer)["value"], nullptr);
    if (!missing) {
      EXPECT_TRUE(eventually([&] { return !sim.log_records("shutdown.jsonl").empty(); }));
      const auto runs = sim.log_records("shutdown.jsonl");
      ASSERT_EQ(runs.size(), 1U);
      EXPECT_EQ(runs[0]["argv"], Json::array({"/r", "/t", "0"}));
    }
  }
}

}  // namespace
}  // namespace md::test
