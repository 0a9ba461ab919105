// The choice of the uninstall script's host, probing real servers on loopback addresses.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/app/app.hpp"
#include "core/net/probe.hpp"
#include "core/ports/clock.hpp"
#include "core/ports/power.hpp"
#include "core/wsl/wsl_names.hpp"
#include "platform/posix/posix_autostart.hpp"
#include "platform/posix/posix_environment.hpp"
#include "platform/posix/posix_files.hpp"
#include "platform/posix/posix_http_client.hpp"
#include "platform/posix/posix_process.hpp"
#include "platform/posix/posix_registry.hpp"
#include "platform/posix/posix_tcp_connector.hpp"
#include "support/loopback_http_server.hpp"

namespace md {
namespace {

namespace fs = std::filesystem;
using test::LoopbackHttpServer;
using test::ReceivedRequest;
using test::Reply;
using Lines = std::vector<std::string>;

// Keeps the program off the machine's own state: both the temporary and the application data
// directory are the scratch directory, and no environment variable is ever found, whatever is set
// where the tests run.
class ScratchEnvironment final : public Environment {
 public:
  explicit ScratchEnvironment(std::string dir) : dir_(std::move(dir)) {}
  [[nodiscard]] std::optional<std::string> variable(std::string_view /*name*/) const override { return std::nullopt; }
  [[nodiscard]] std::string temp_dir() const override { return dir_; }
  [[nodiscard]] std::optional<std::string> appdata_dir() const override { return dir_; }
  [[nodiscard]] Result<std::string> executable_path() const override { return std::string("/nonexistent"); }
  [[nodiscard]] bool is_elevated() const override { return true; }

 private:
  std::string dir_;
};

// Lets the program ask to keep the machine awake without any effect on it.
class NoPower final : public Power {
 public:
  void set_keep_awake(bool /*on*/) override {}
};

// The program's context on the real Linux services, with its own scratch directory.
struct RealApp {
  // Members are built in the order of their declaration, not of this list. `dir` must come before
  // the registry, whose directory is made inside it, and `app` after all the services it is given.
  // The process id and the counter keep test processes running side by side, and several objects
  // in one process, in separate directories.
  RealApp()
      : dir(fs::temp_directory_path() / ("md-mirror-" + std::to_string(::getpid()) + "-" + std::to_string(counter++))),
        registry(fresh_registry(dir)),
        environment(dir.string()),
        autostart("/nonexistent"),
        http(registry),
        app(Platform{registry, environment, files, clock, autostart, power, processes, tcp, http}, {},
            Settings::compiled_defaults(), [](std::string_view) {}) {
    // The tests compare what the program writes to this log, so it is opened before anything is
    // probed.
    app.install_log.open();
  }
  // The program is shut down before its directory is removed. The error_code overload keeps a
  // failed removal from throwing out of the destructor.
  ~RealApp() {
    app.shutdown();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  Lines log() const {
    std::ifstream in(dir / "morrowdesk_install.log");
    Lines out;
    // Cuts everything up to and including the first "] ", so that "[prefix] probe x => ok" becomes
    // "probe x => ok" and the expected lines need no varying prefix.
    for (std::string line; std::getline(in, line);) out.push_back(line.substr(line.find("] ") + 2));
    return out;
  }

  // Called from the initializer list, so the directory exists when the registry is built on it.
  // Clearing it first removes what an earlier process with the same id may have left.
  static fs::path fresh_registry(const fs::path& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir / "registry");
    return dir / "registry";
  }

  static inline int counter = 0;
  // Declared first, so it is built before the HTTP client and destroyed after it.
  posix::CurlGlobal curl;
  fs::path dir;
  posix::DirectoryRegistry registry;
  ScratchEnvironment environment;
  posix::PosixFileSystem files;
  SystemClock clock;
  posix::XdgAutostart autostart;
  NoPower power;
  posix::PosixProcessLauncher processes;
  posix::PosixTcpConnector tcp;
  posix::CurlHttpClient http;
  // Declared last, so it is destroyed while the services it works with still exist.
  App app;
};

// Four hosts on one server, told apart by path; "down" hosts close without answering.
struct MirrorCase {
  const char* name;
  // Whether each host answers; false makes the server close the connection without a reply.
  bool global, raw, mirror_a, mirror_b;
  const char* chosen;  // "raw", "mirror-a", "mirror-b" or "" for network_error
};

// Found by GoogleTest through the argument's namespace, so a failure shows the case's name instead
// of the bytes of the struct.
void PrintTo(const MirrorCase& c, std::ostream* out) { *out << c.name; }

class RealMirrorChoice : public testing::TestWithParam<MirrorCase> {};

TEST_P(RealMirrorChoice, ProbesDecidesAndLogs) {
  const MirrorCase& c = GetParam();
  LoopbackHttpServer server;
  ASSERT_TRUE(server.ok());
  // Runs on the server's threads. Capturing `c` by reference is fine because the parameter
  // outlives the server.
  server.handle([&c](const ReceivedRequest& r) {
    const bool up = (r.target == "/global" && c.global) || (r.target == "/raw" && c.raw) ||
                    (r.target == "/mirror-a" && c.mirror_a) || (r.target == "/mirror-b" && c.mirror_b);
    // Reachable hosts answer HEAD with 404 or 405: any answer counts.
    return up ? Reply::status_only(r.target == "/raw" ? 404 : 405) : Reply::close();
  });
  // Declared after the server, so the program is shut down while its hosts still exist.
  RealApp a;
  const std::string base = server.base();
  a.app.settings.global_probe_url = base + "/global";
  a.app.settings.raw_content_base = base + "/raw";
  a.app.settings.cn_mirror_a = base + "/mirror-a";
  a.app.settings.cn_mirror_b = base + "/mirror-b";

  const Result<std::string> picked = pick_script_base(a.app, kUninstallScriptPath);
  const auto tf = [](bool v) { return std::string(v ? "true" : "false"); };
  const auto probe = [&](const char* path, bool up) {
    return "probe " + base + path + " => " + (up ? "ok" : "failed");
  };
  // One failed probe of the two is enough to turn to the mirrors. In "global_down" the raw host
  // answers, and mirror-a is chosen all the same.
  const bool use_cn = !(c.global && c.raw);
  // Both hosts are probed in every case, so a failure of the first does not save the second probe.
  Lines expected{probe("/global", c.global), probe("/raw", c.raw),
                 "network probe: global=" + tf(c.global) + ", raw=" + tf(c.raw) + ", use_cn=" + tf(use_cn)};
  if (use_cn) {
    expected.push_back(probe("/mirror-a", c.mirror_a));
    // The second mirror is tried only when the first fails. "raw_down" thus logs five lines,
    // ending with mirror_a reachable, and "only_mirror_b" six, with a failed and a successful
    // mirror probe before the decision.
    if (c.mirror_a) {
      expected.push_back("pick_cn_cdn: mirror_a reachable");
    } else {
      expected.push_back(probe("/mirror-b", c.mirror_b));
      expected.push_back(c.mirror_b ? "pick_cn_cdn: mirror_b reachable" : "pick_cn_cdn: both CN CDNs unreachable");
    }
  }
  // The whole log is compared, so an extra, missing or reordered probe fails the test even if the
  // right host was picked.
  EXPECT_EQ(a.log(), expected);
  if (std::string(c.chosen).empty()) {
    ASSERT_FALSE(picked.ok());
    EXPECT_EQ(picked.error(), "network_error");
  } else {
    ASSERT_TRUE(picked.ok()) << picked.error();
    EXPECT_EQ(picked.value(), base + "/" + c.chosen + "/kestro-ai/morrowdesk/main/scripts/uninstall.sh");
  }
  // No probe may fall back to GET, not even after a 404 or 405.
  for (const auto& r : server.requests()) EXPECT_EQ(r.method, "HEAD");
}

INSTANTIATE_TEST_SUITE_P(Table, RealMirrorChoice,
                         testing::Values(MirrorCase{"all_up", true, true, true, true, "raw"},
                                         MirrorCase{"raw_down", true, false, true, true, "mirror-a"},
                                         MirrorCase{"global_down", false, true, true, true, "mirror-a"},
                                         MirrorCase{"only_mirror_b", false, false, false, true, "mirror-b"},
                                         MirrorCase{"nothing", false, false, false, false, ""}),
                         [](const testing::TestParamInfo<MirrorCase>& param_info) {
                           // The name becomes part of the test's name, so it has to be unique and
                           // made of letters, digits and underscores.
                           return std::string(param_info.param.name);
                         });

TEST(RealProbe, AHostThatAcceptsButNeverAnswersIsUnreachableAfterAboutThreeSeconds) {
  LoopbackHttpServer server;
  ASSERT_TRUE(server.ok());
  // The request is read and the connection then stays open without a byte, so only the program's
  // own time limit can end the probe.
  server.handle([](const ReceivedRequest&) { return Reply::hang(); });
  RealApp a;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(probe_url(a.app, server.base()));
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the probe really waited instead of failing at once, as it would on
  // a refused connection. The upper one leaves room for a slow machine.
  EXPECT_GE(took, std::chrono::milliseconds(2500));
  EXPECT_LT(took, std::chrono::seconds(8));
  // A single line, so the time-out is not followed by a second logged attempt.
  EXPECT_EQ(a.log(), Lines{"probe " + server.base() + " => failed"});
}

}  // namespace
}  // namespace md
