// How a failed installation or server start reaches the page: the failure's kind alone
// decides the event, the failure telemetry and the restart flag, and the page gets the
// kind's fixed text byte for byte.

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/install/install_outcome.hpp"
#include "core/telemetry/telemetry.hpp"
#include "core/util/failure_kind.hpp"
#include "support/case_name.hpp"
#include "support/fake_wsl.hpp"
#include "support/test_app.hpp"

namespace md {
namespace {

struct FailureCase {
  const char* name;
  Error failure;
  const char* event;    // "install-reboot" or "install-error"
  const char* payload;  // what the page gets with it
  bool telemetry;       // whether "install_failed" is sent
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

constexpr const char* kRestartText =
    "Restart required. Please click the Restart Now button on the right to continue installation.";

// clang-format off
const FailureCase kFailureCases[] = {
    {"reboot_required", fail(FailureKind::RebootRequired), "install-reboot", kRestartText, false},
    {"network_error", fail(FailureKind::NetworkError), "install-error", "NETWORK_ERROR", false},
    {"disk_error", fail(FailureKind::DiskError), "install-error", "DISK_ERROR", false},
    {"no_source_reachable", fail(FailureKind::NoSourceReachable), "install-error", "network_error", true},
    {"exe_path_not_utf8", fail(FailureKind::ExePathNotUtf8), "install-error", "Exe path contains invalid UTF-8", true},
    {"exit_code", fail("install.ps1 exited with code 1"), "install-error", "install.ps1 exited with code 1", true},
    // A text that only quotes a token (a server start failure with a line of its log, say)
    // is no restart request, network or disk problem: the kind decides, not the words.
    {"text_quoting_reboot", fail("Server exited: REBOOT_REQUIRED"), "install-error", "Server exited: REBOOT_REQUIRED",
     true},
    {"text_quoting_network", fail("wsl: NETWORK_ERROR while starting"), "install-error",
     "wsl: NETWORK_ERROR while starting", true},
    {"text_quoting_disk", fail("DISK_ERROR"), "install-error", "DISK_ERROR", true},
};
// clang-format on

class InstallFailures : public testing::TestWithParam<FailureCase> {
 protected:
  test::FakeProcesses processes;
  test::TestApp t{{.args = {}, .temp_dir = "/tmp-test", .processes = &processes}};
  test::FakeWsl wsl{t.tcp};

  InstallFailures() { processes.set_script(wsl.script()); }

  std::vector<std::string> telemetry_sent() const {
    std::vector<std::string> types;
    for (const HttpRequest& request : t.http.requests()) {
      if (request.url.find(kInstallEventPath) == std::string::npos) continue;
      types.push_back(Json::parse(request.body).at("event_type").get<std::string>());
    }
    return types;
  }
};

TEST_P(InstallFailures, AreDecidedByTheirKind) {
  const FailureCase& c = GetParam();
  t.http.respond_with([](const HttpRequest&) { return Result<HttpResponse>(HttpResponse{.status = 200, .body = {}}); });
  report_install_failure(t.app, c.failure, RebootFlag::Set);
  t.app.workers.join_all();

  const auto events = t.shell.events();
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(events[0].name, c.event);
  EXPECT_EQ(events[0].payload, c.payload);
  EXPECT_EQ(events[1].name, "server-status");
  EXPECT_EQ(t.app.state.reboot_pending, c.failure.kind == FailureKind::RebootRequired);
  EXPECT_EQ(telemetry_sent(), c.telemetry ? std::vector<std::string>{"install_failed"} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, InstallFailures, testing::ValuesIn(kFailureCases), test::CaseName{});

}  // namespace
}  // namespace md
