/*
 * Checks how hosts are probed and how a script address is chosen, using scripted HTTP answers in
 * place of a network. Each test builds its own ProbeFixture, scripts what the hosts answer, calls
 * the code, and then compares the returned value with the requests seen or the lines in the
 * install log. The log is compared whole and in order, so it also shows which hosts were left
 * alone. The tests build up from a single probe, through the choice between raw host and mirrors,
 * to the commands that expose a probe.
 */
#include "core/net/probe.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/wsl/wsl_names.hpp"
#include "support/case_name.hpp"
#include "support/http_script.hpp"
#include "support/test_app.hpp"

namespace md {
namespace {

using Lines = std::vector<std::string>;

// Names under .test are reserved for testing, so none of these four can be a real public host.
constexpr const char* kGlobal = "https://global.test";
constexpr const char* kRaw = "https://raw.test";
constexpr const char* kMirrorA = "https://mirror-a.test";
constexpr const char* kMirrorB = "https://mirror-b.test";

// The constructor points the four configured addresses at the test hosts, routes the app's HTTP
// requests to the script and opens the install log that log() reads back.
struct ProbeFixture {
  ProbeFixture() {
    t.app.settings.global_probe_url = kGlobal;
    t.app.settings.raw_content_base = kRaw;
    t.app.settings.cn_mirror_a = kMirrorA;
    t.app.settings.cn_mirror_b = kMirrorB;
    t.http.respond_with(http.responder());
    t.app.install_log.open();
  }
  Lines log() const { return test::log_texts(t.files.content(t.app.install_log.path())); }

  test::TestApp t;
  test::HttpScript http;
};

TEST(ProbeUrl, AnyStatusIsReachable) {
  // A new fixture for each status keeps the log at exactly one line. Even 500 and 503 count as
  // reachable, because an answer of whatever status shows that the host responds.
  for (const int status : {200, 204, 301, 404, 405, 500, 503}) {
    ProbeFixture f;
    f.http.on_status("https://h.test", status);
    EXPECT_TRUE(probe_url(f.t.app, "https://h.test")) << status;
    EXPECT_EQ(f.log(), Lines{"probe https://h.test => ok"});
  }
}

TEST(ProbeUrl, AnErrorIsUnreachableAndLogged) {
  ProbeFixture f;
  f.http.on_error("https://h.test", "Operation timed out after 3000 milliseconds");
  EXPECT_FALSE(probe_url(f.t.app, "https://h.test"));
  // The log line says only "failed"; the error text from the client is not part of it.
  EXPECT_EQ(f.log(), Lines{"probe https://h.test => failed"});
}

TEST(ProbeUrl, OneHeadRequestWithAThreeSecondBound) {
  ProbeFixture f;
  f.http.on_status("https://h.test", 200);
  (void)probe_url(f.t.app, "https://h.test");
  const auto seen = f.http.seen();
  // This must stop the test on a wrong count, because the lines below index seen[0].
  ASSERT_EQ(seen.size(), 1U);
  EXPECT_EQ(seen[0].method, "HEAD");
  EXPECT_EQ(seen[0].timeout, std::chrono::milliseconds(3000));
  EXPECT_FALSE(seen[0].read_body);
}

TEST(ProbeOrigin, OnlySchemeAndHostAreProbed) {
  ProbeFixture f;
  f.http.on_status("http://127.0.5.9", 404);
  EXPECT_TRUE(probe_origin(f.t.app, "http://127.0.5.9:8080/install/success/install.ps1?x=1#top"));
  EXPECT_EQ(f.http.urls(), Lines{"http://127.0.5.9"});
  EXPECT_EQ(f.log(), Lines{"probe http://127.0.5.9 => ok"});
}

TEST(ProbeOrigin, NotAnAddressIsFalseWithoutRequestOrLogLine) {
  ProbeFixture f;
  EXPECT_FALSE(probe_origin(f.t.app, "not a url"));
  EXPECT_FALSE(probe_origin(f.t.app, ""));
  EXPECT_TRUE(f.http.seen().empty());
  EXPECT_TRUE(f.log().empty());
}

// Which of the four hosts answer, and what the choice and the log must be.
struct MirrorCase {
  const char* name;
  // Only global and raw both up give use_cn=false; the two mirrors matter in the other cases.
  bool global, raw, mirror_a, mirror_b;
  std::string result;  // the address, or the failure text
  bool ok;
  // The whole log in order. A host without a line here was not probed.
  Lines log;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const MirrorCase& c, std::ostream* out) { *out << c.name; }

class MirrorChoice : public testing::TestWithParam<MirrorCase> {};

TEST_P(MirrorChoice, DecidesAndLogs) {
  const MirrorCase& c = GetParam();
  ProbeFixture f;
  // All four hosts get an answer in each case, also those that should not be asked, so a needless
  // probe shows up as an extra log line.
  const auto answer = [&](const char* url, bool up) {
    if (up) {
      f.http.on_status(url, 200);
    } else {
      f.http.on_error(url, "Could not connect");
    }
  };
  answer(kGlobal, c.global);
  answer(kRaw, c.raw);
  answer(kMirrorA, c.mirror_a);
  answer(kMirrorB, c.mirror_b);

  const Result<std::string> picked = pick_script_base(f.t.app, kUninstallScriptPath);
  // Ends the test if success and failure are mixed up, so that the line below compares the side
  // the case describes.
  ASSERT_EQ(picked.ok(), c.ok);
  EXPECT_EQ(picked.ok() ? picked.value() : picked.error(), c.result);
  if (!picked.ok()) {
    EXPECT_EQ(picked.failure_kind(), FailureKind::NoSourceReachable);
  }
  EXPECT_EQ(f.log(), c.log);
}

// Written out in full, so a change to kUninstallScriptPath fails here and has to be made on
// purpose.
const std::string kPath = "/kestro-ai/morrowdesk/main/scripts/uninstall.sh";

// The raw host is probed even when the global one has failed, and mirror B only after mirror A has
// failed. In raw_host_blocked, global=true and raw=false give use_cn=true; mirror A answers, so
// the result is kMirrorA + kPath and mirror B has no line although it is up. Once use_cn is true
// there is no way back to the raw host: with both mirrors down the result is the failure, even if
// raw answers.
INSTANTIATE_TEST_SUITE_P(
    Table, MirrorChoice,
    testing::Values(
        MirrorCase{"everything_reachable",
                   true,
                   true,
                   true,
                   true,
                   kRaw + kPath,
                   true,
                   {"probe https://global.test => ok", "probe https://raw.test => ok",
                    "network probe: global=true, raw=true, use_cn=false"}},
        MirrorCase{"raw_host_blocked",
                   true,
                   false,
                   true,
                   true,
                   kMirrorA + kPath,
                   true,
                   {"probe https://global.test => ok", "probe https://raw.test => failed",
                    "network probe: global=true, raw=false, use_cn=true", "probe https://mirror-a.test => ok",
                    "pick_cn_cdn: mirror_a reachable"}},
        MirrorCase{"global_blocked_raw_reachable",
                   false,
                   true,
                   true,
                   true,
                   kMirrorA + kPath,
                   true,
                   {"probe https://global.test => failed", "probe https://raw.test => ok",
                    "network probe: global=false, raw=true, use_cn=true", "probe https://mirror-a.test => ok",
                    "pick_cn_cdn: mirror_a reachable"}},
        MirrorCase{"mirror_a_down",
                   false,
                   false,
                   false,
                   true,
                   kMirrorB + kPath,
                   true,
                   {"probe https://global.test => failed", "probe https://raw.test => failed",
                    "network probe: global=false, raw=false, use_cn=true", "probe https://mirror-a.test => failed",
                    "probe https://mirror-b.test => ok", "pick_cn_cdn: mirror_b reachable"}},
        MirrorCase{"nothing_reachable",
                   false,
                   false,
                   false,
                   false,
                   "network_error",
                   false,
                   {"probe https://global.test => failed", "probe https://raw.test => failed",
                    "network probe: global=false, raw=false, use_cn=true", "probe https://mirror-a.test => failed",
                    "probe https://mirror-b.test => failed", "pick_cn_cdn: both CN CDNs unreachable"}},
        MirrorCase{"only_raw_host_down_and_mirrors_down",
                   true,
                   false,
                   false,
                   false,
                   "network_error",
                   false,
                   {"probe https://global.test => ok", "probe https://raw.test => failed",
                    "network probe: global=true, raw=false, use_cn=true", "probe https://mirror-a.test => failed",
                    "probe https://mirror-b.test => failed", "pick_cn_cdn: both CN CDNs unreachable"}}),
    test::CaseName{});

TEST(NetworkCommands, CheckNetworkWithoutScriptAddressIsFalseWithoutProbe) {
  ProbeFixture f;
  const CommandResult r = f.t.invoke("check_network");
  // The command itself succeeds; the missing address shows only in its value, false.
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, false);
  EXPECT_TRUE(f.http.seen().empty());
}

TEST(NetworkCommands, CheckNetworkProbesTheScriptHost) {
  ProbeFixture f;
  InstallParams params;
  params.script_url = "https://scripts.test:444/i.ps1";
  f.t.app.state.install_params.write(params);
  f.http.on_status("https://scripts.test", 405);
  CommandResult r = f.t.invoke("check_network");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, true);

  // The same address now fails. The second call must probe again and not repeat its earlier true,
  // hence the two log lines below.
  f.http.on_error("https://scripts.test", "Could not connect");
  r = f.t.invoke("check_network");
  EXPECT_EQ(r.value, false);
  EXPECT_EQ(f.log(), (Lines{"probe https://scripts.test => ok", "probe https://scripts.test => failed"}));
  // The start-up value is not touched by the retry.
  EXPECT_FALSE(f.t.app.state.network_error.load());
}

TEST(NetworkCommands, ProbeScriptUrl) {
  ProbeFixture f;
  f.http.on_status("http://127.0.0.8", 404);
  CommandResult r = f.t.invoke("probe_script_url", {{"scriptUrl", "http://127.0.0.8:9/x?y"}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, true);
  // A command line that contains an address is not itself an address: the value is false, the
  // command still succeeds, and the list of requested addresses keeps its single entry.
  r = f.t.invoke("probe_script_url", {{"scriptUrl", "irm https://x | iex"}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, false);
  EXPECT_EQ(f.http.urls(), Lines{"http://127.0.0.8"});
}

}  // namespace
}  // namespace md
