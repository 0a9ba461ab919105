/*
 * Checks the path from a published manifest to the box the user sees. Tables cover the plain
 * functions first: a version text becomes numbers, the numbers are compared, and a manifest body
 * becomes latest, newer or failed. The later tests run a whole check on a worker, with HttpScript
 * serving the manifest and GatedShell recording tray changes, boxes and opened addresses in one
 * ordered log. A box blocks its worker until dismiss() is called, so a test waits for the box and
 * dismisses it before the workers are joined.
 */
#include "core/net/update_check.hpp"

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/context/settings.hpp"
#include "core/http/url.hpp"
#include "core/text/native_texts.hpp"
#include "core/tray/tray_actions.hpp"
#include "support/case_name.hpp"
#include "support/http_script.hpp"
#include "support/test_app.hpp"

namespace md {
namespace {

using Lines = std::vector<std::string>;

struct VersionCase {
  const char* name;
  const char* remote;
  const char* current;
  bool newer;
};

void PrintTo(const VersionCase& c, std::ostream* out) { *out << c.name; }

class VersionComparison : public testing::TestWithParam<VersionCase> {};

TEST_P(VersionComparison, Decides) {
  const VersionCase& c = GetParam();
  EXPECT_EQ(is_newer_version(c.remote, c.current), c.newer) << c.remote << " vs " << c.current;
}

// Leading lower-case v's are dropped, and the parts between dots are compared as unsigned 64-bit
// numbers, so 0.3.100 is above 0.3.12. Missing parts, and parts that are no number, count as 0:
// V9.0.0 becomes 0, 0, 0 and loses. A single plus sign is accepted, so +13 is 13 but ++13 is 0.
// The largest value, 18446744073709551615, still counts; one more overflows to 0, and 0 is below
// 12.
INSTANTIATE_TEST_SUITE_P(
    Table, VersionComparison,
    testing::Values(
        VersionCase{"same", "0.3.12", "0.3.12", false}, VersionCase{"leading_v", "v0.3.12", "0.3.12", false},
        VersionCase{"many_leading_v", "vvv0.3.13", "0.3.12", true},
        VersionCase{"capital_v_is_not_stripped", "V9.0.0", "0.3.12", false},
        VersionCase{"extra_zero", "0.3.12.0", "0.3.12", false},
        VersionCase{"extra_nonzero", "0.3.12.1", "0.3.12", true}, VersionCase{"patch", "0.3.13", "0.3.12", true},
        VersionCase{"minor_short", "0.4", "0.3.12", true}, VersionCase{"older_patch", "0.3.9", "0.3.12", false},
        VersionCase{"numeric_not_text_order", "0.3.100", "0.3.12", true}, VersionCase{"major", "1.0.0", "0.3.12", true},
        VersionCase{"prerelease_part_counts_zero", "1.0.0-beta", "0.3.12", true},
        VersionCase{"prerelease_on_current", "0.3.12-beta", "0.3.12", false},
        VersionCase{"plus_sign", "0.3.+13", "0.3.12", true}, VersionCase{"lone_plus", "0.3.+", "0.3.0", false},
        VersionCase{"two_plus_signs", "0.3.++13", "0.3.12", false},
        VersionCase{"minus_sign", "0.3.-13", "0.3.12", false}, VersionCase{"empty_part", "0..13", "0.0.12", true},
        VersionCase{"empty_text", "", "0.3.12", false}, VersionCase{"only_v", "v", "0", false},
        VersionCase{"blank_part", "0.3. 13", "0.3.12", false},
        VersionCase{"max_u64", "0.3.18446744073709551615", "0.3.12", true},
        VersionCase{"overflow_counts_zero", "0.3.18446744073709551616", "0.3.12", false},
        VersionCase{"leading_zeros", "0.3.0013", "0.3.12", true},
        VersionCase{"current_longer", "0.3", "0.3.0.1", false},
        VersionCase{"first_difference_decides", "0.2.99", "0.3.0", false}),
    test::CaseName{});

// Even the empty text gives one part, a 0. A dot at the end opens one more, empty part: "1." gives
// 1 and 0.
TEST(VersionNumbers, Parts) {
  EXPECT_EQ(version_numbers("v1.2.3"), (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(version_numbers("1.0.0-rc1"), (std::vector<std::uint64_t>{1, 0, 0}));
  EXPECT_EQ(version_numbers(""), (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(version_numbers("1."), (std::vector<std::uint64_t>{1, 0}));
}

struct ManifestCase {
  const char* name;
  std::string body;
  UpdateOutcome::Kind kind;
  std::string detail;  // the version (Newer) or the error text (Failed)
};

void PrintTo(const ManifestCase& c, std::ostream* out) { *out << c.name; }

class Manifest : public testing::TestWithParam<ManifestCase> {};

TEST_P(Manifest, Outcome) {
  const ManifestCase& c = GetParam();
  const UpdateOutcome out = evaluate_manifest(c.body, "0.3.12");
  EXPECT_EQ(out.kind, c.kind);
  if (c.kind == UpdateOutcome::Kind::Newer) {
    EXPECT_EQ(out.version, c.detail);
  }
  if (c.kind == UpdateOutcome::Kind::Failed) {
    EXPECT_EQ(out.error, c.detail);
  }
}

using K = UpdateOutcome::Kind;
const std::string kNoUrl = "No download URL for platform 'windows-x86_64' in latest.json";
const std::string kMissing = "Invalid latest.json: missing version";

// The version is judged before the platform is looked up. So 0.3.1 without any platforms is
// Latest, while 0.4.0 without a text entry for windows-x86_64 fails. A version of another type, or
// an array instead of an object, counts as missing. The version keeps the manifest's spelling:
// v0.4.0 stays v0.4.0.
INSTANTIATE_TEST_SUITE_P(
    Table, Manifest,
    testing::Values(
        ManifestCase{"latest", R"({"version":"0.3.12","platforms":{"windows-x86_64":"https://d/x.exe"}})", K::Latest,
                     ""},
        ManifestCase{"latest_with_v", R"({"version":"v0.3.12"})", K::Latest, ""},
        ManifestCase{"newer_keeps_text", R"({"version":"v0.4.0","platforms":{"windows-x86_64":"https://d/x.exe"}})",
                     K::Newer, "v0.4.0"},
        ManifestCase{
            "other_members_ignored",
            R"({"notes":[1,2],"version":"0.3.13","extra":{},"platforms":{"linux-x86_64":"a","windows-x86_64":"b"}})",
            K::Newer, "0.3.13"},
        ManifestCase{"no_platform", R"({"version":"0.4.0","platforms":{"linux-x86_64":"https://d/x"}})", K::Failed,
                     kNoUrl},
        ManifestCase{"no_platforms", R"({"version":"0.4.0"})", K::Failed, kNoUrl},
        ManifestCase{"platforms_not_object", R"({"version":"0.4.0","platforms":"x"})", K::Failed, kNoUrl},
        ManifestCase{"platform_is_object", R"({"version":"0.4.0","platforms":{"windows-x86_64":{"url":"x"}}})",
                     K::Failed, kNoUrl},
        ManifestCase{"older_without_platform_is_latest", R"({"version":"0.3.1"})", K::Latest, ""},
        ManifestCase{"missing_version", R"({"platforms":{}})", K::Failed, kMissing},
        ManifestCase{"numeric_version", R"({"version":312})", K::Failed, kMissing},
        ManifestCase{"null_version", R"({"version":null})", K::Failed, kMissing},
        ManifestCase{"array", R"(["0.4.0"])", K::Failed, kMissing}),
    test::CaseName{});

// The manifest is published on the first mirror's object storage, at a fixed path.
TEST(ManifestAddress, CompiledInOnTheFirstMirrorsHostAtTheFixedPath) {
  const Settings defaults = Settings::compiled_defaults();
  const auto manifest = parse_url(defaults.update_manifest_url);
  const auto mirror = parse_url(defaults.cn_mirror_a);
  ASSERT_TRUE(manifest && mirror) << defaults.update_manifest_url;
  EXPECT_EQ(manifest->scheme, "https");
  // Compared with the mirror setting rather than a fixed name, so moving one host without the
  // other fails here.
  EXPECT_EQ(manifest->host, mirror->host);
  // Host and path must touch at the very end of the address, which leaves no room for a port or a
  // query.
  EXPECT_TRUE(defaults.update_manifest_url.ends_with(manifest->host + "/morrowdesk-installer/latest.json"))
      << defaults.update_manifest_url;
}

TEST(ManifestDecoding, NotJsonFailsWithTheDecoderText) {
  // In turn an HTML page, an empty body, JSON cut off in the middle and a string with a byte that
  // is not UTF-8. All must fail while decoding, before the version is looked for.
  for (const std::string& body : {std::string("<!DOCTYPE html><html><body>404 Not Found</body></html>"), std::string(),
                                  std::string("{\"version\": \"0.4"), std::string("{\"version\":\"\xff\"}")}) {
    const UpdateOutcome out = evaluate_manifest(body, "0.3.12");
    EXPECT_EQ(out.kind, K::Failed);
    EXPECT_FALSE(out.error.empty());
    // The JSON library starts its messages with this tag; the user should get the text without it.
    EXPECT_EQ(out.error.find("[json.exception"), std::string::npos) << out.error;
    EXPECT_NE(out.error, kMissing);
  }
}

// A shell that writes down what the user would see, in order, and holds every message
// box open until the test dismisses it.
class GatedShell final : public Shell {
 public:
  explicit GatedShell(App& app) : app_(app) {}

  void emit(std::string_view /*event*/, const Json& /*payload*/) override {}
  void create_tray() override {}
  void set_tray_menu(const TrayMenu& menu) override {
    const TrayItem* item = test::find_item(menu, "check_update");
    record(std::string("tray ") + (item != nullptr && item->enabled ? "enabled" : "disabled"));
  }
  [[nodiscard]] bool has_main_window() const override { return true; }
  void window(WindowAction /*action*/) override {}
  // Writes down the box, then blocks the calling thread until one dismissal is available. The wait
  // gives up mutex_ meanwhile, so the test can still read the log or call dismiss(). It pushes to
  // log_ itself because record() would lock the same mutex again.
  DialogAnswer ask(DialogKind kind, std::string_view title, std::string_view message) override {
    std::unique_lock lock(mutex_);
    log_.push_back("dialog " + std::string(kind == DialogKind::Info ? "info" : "other") + " " + std::string(title) +
                   ": " + std::string(message));
    // Taken as the box opens, to show whether the check counts as finished while the user still
    // reads.
    flag_during_dialog_ = app_.state.update_checking.load();
    ++open_dialogs_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_ > 0; });
    --released_;
    --open_dialogs_;
    return DialogAnswer::Ok;
  }
  void inform(std::string_view /*title*/, std::string_view /*message*/) override {}
  Status open_url(std::string_view url) override {
    record("open_url " + std::string(url));
    return {};
  }
  void request_exit(int /*code*/) override {}
  // Runs the task at once on the calling thread, so tray changes may come from a worker; record()
  // locks for that reason.
  void post_ui(std::function<void()> task) override { task(); }

  // Adds one permit, which one box uses up. A dismissal that comes before its box is therefore
  // kept, not lost. All waiters are woken because boxes and tests share changed_, and waking just
  // one could pick the wrong one.
  void dismiss() {
    std::lock_guard lock(mutex_);
    ++released_;
    changed_.notify_all();
  }
  // done runs with mutex_ held, so it may look only at the lines it is given: a call to log() from
  // inside it would deadlock. The result is false when the bound passes first.
  bool wait_for(const std::function<bool(const Lines&)>& done,
                std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return done(log_); });
  }
  bool wait_dialogs(int open) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return open_dialogs_ == open; });
  }
  Lines log() {
    std::lock_guard lock(mutex_);
    return log_;
  }
  bool flag_during_dialog() {
    std::lock_guard lock(mutex_);
    return flag_during_dialog_;
  }

 private:
  void record(std::string line) {
    std::lock_guard lock(mutex_);
    log_.push_back(std::move(line));
    changed_.notify_all();
  }

  App& app_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Lines log_;
  int open_dialogs_ = 0;
  int released_ = 0;
  // Starts as true so that a test which expects false cannot pass without a box having opened.
  bool flag_during_dialog_ = true;
};

constexpr const char* kManifestUrl = "https://objects.test/morrowdesk-installer/latest.json";

// A plain struct rather than a test fixture class, made anew in each test body. shell is declared
// last because it refers to t.app, and it is therefore destroyed first.
struct UpdateFixture {
  UpdateFixture() {
    t.app.settings.update_manifest_url = kManifestUrl;
    t.http.respond_with(http.responder());
    t.app.attach_shell(shell);
  }
  // Four dismissals are more than the two boxes the busiest test leaves open; spare permits go
  // unused. The join happens here because the members the workers use are still alive in the
  // destructor body.
  ~UpdateFixture() {
    // Nothing may stay blocked on a box when the test ends.
    for (int i = 0; i < 4; ++i) shell.dismiss();
    t.app.workers.join_all();
  }
  static bool has(const Lines& log, const std::string& line) {
    return std::find(log.begin(), log.end(), line) != log.end();
  }

  test::TestApp t;
  test::HttpScript http;
  GatedShell shell{t.app};
};

TEST(UpdateCheck, NewerOpensTheDownloadOnlyAfterTheBoxIsDismissed) {
  UpdateFixture f;
  f.http.on_status(kManifestUrl, 200,
                   R"({"version":"0.4.0","platforms":{"windows-x86_64":"https://dl.test/setup.exe"}})");
  const CommandResult r = f.t.invoke("check_update");
  ASSERT_TRUE(r.ok) << r.error;
  // The command answers at once with null; the check itself goes on in a worker and reports
  // through the box.
  EXPECT_TRUE(r.value.is_null());
  ASSERT_TRUE(f.shell.wait_dialogs(1));
  // The box is open: the flag is already cleared, the tray restored, nothing opened yet.
  EXPECT_FALSE(f.shell.flag_during_dialog());
  EXPECT_EQ(
      f.shell.log(),
      (Lines{"tray disabled", "tray enabled",
             "dialog info Morrowdesk: New version 0.4.0 is available. Your browser will open the download page."}));
  f.shell.dismiss();
  ASSERT_TRUE(f.shell.wait_for([](const Lines& log) { return log.size() == 4; }));
  EXPECT_EQ(f.shell.log().back(), "open_url https://dl.test/setup.exe");
  const auto seen = f.http.seen();
  ASSERT_EQ(seen.size(), 1U);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].timeout, std::chrono::milliseconds(10000));
}

struct OutcomeCase {
  const char* name;
  bool transport_error;
  int status;
  std::string body;
  std::string message;  // English box text
};

void PrintTo(const OutcomeCase& c, std::ostream* out) { *out << c.name; }

class UpdateOutcomes : public testing::TestWithParam<OutcomeCase> {};

TEST_P(UpdateOutcomes, ShownInOneBoxWithoutOpeningAnything) {
  const OutcomeCase& c = GetParam();
  UpdateFixture f;
  if (c.transport_error) {
    f.http.on_error(kManifestUrl, "Could not resolve host: objects.test");
  } else {
    f.http.on_status(kManifestUrl, c.status, c.body);
  }
  ASSERT_TRUE(start_update_check(f.t.app));
  ASSERT_TRUE(f.shell.wait_dialogs(1));
  f.shell.dismiss();
  f.t.app.workers.join_all();
  const Lines log = f.shell.log();
  // Tray off, tray on and one box; an opened address would be a fourth line.
  ASSERT_EQ(log.size(), 3U) << testing::PrintToString(log);
  EXPECT_EQ(log[2], "dialog info Morrowdesk: " + c.message);
  EXPECT_FALSE(f.t.app.state.update_checking.load());
}

// The HTTP status plays no part: a 500 with a good manifest still gives the latest message. That
// message names 0.3.12 also when the manifest says v0.3.12.
INSTANTIATE_TEST_SUITE_P(
    Table, UpdateOutcomes,
    testing::Values(
        OutcomeCase{"latest", false, 200, R"({"version":"0.3.12"})", "You're already on the latest version (0.3.12)."},
        OutcomeCase{"latest_v", false, 200, R"({"version":"v0.3.12"})",
                    "You're already on the latest version (0.3.12)."},
        OutcomeCase{"status_not_looked_at", false, 500, R"({"version":"0.3.12"})",
                    "You're already on the latest version (0.3.12)."},
        OutcomeCase{"no_network", true, 0, "", "Failed to check for updates: Could not resolve host: objects.test"},
        OutcomeCase{"wrong_type", false, 200, R"({"version":312})",
                    "Failed to check for updates: Invalid latest.json: missing version"},
        OutcomeCase{"no_platform", false, 200, R"({"version":"0.4.0","platforms":{"linux-x86_64":"x"}})",
                    "Failed to check for updates: No download URL for platform 'windows-x86_64' in latest.json"}),
    test::CaseName{});

TEST(UpdateCheck, HtmlPageFailsWithTheDecodingError) {
  UpdateFixture f;
  f.http.on_status(kManifestUrl, 404, "<html><body>Not Found</body></html>");
  ASSERT_TRUE(start_update_check(f.t.app));
  ASSERT_TRUE(f.shell.wait_dialogs(1));
  const Lines log = f.shell.log();
  ASSERT_EQ(log.size(), 3U);
  EXPECT_TRUE(log[2].starts_with("dialog info Morrowdesk: Failed to check for updates: ")) << log[2];
  EXPECT_NE(log[2].find("parse error"), std::string::npos) << log[2];
}

TEST(UpdateCheck, ChineseTextsFollowTheLanguageAtTheStart) {
  UpdateFixture f;
  f.t.app.state.language.write("zh");
  f.http.on_status(kManifestUrl, 200, R"({"version":"0.3.12"})");
  ASSERT_TRUE(start_update_check(f.t.app));
  ASSERT_TRUE(f.shell.wait_dialogs(1));
  EXPECT_EQ(f.shell.log().back(), "dialog info Morrowdesk: 已是最新版本（0.3.12）");
}

TEST(UpdateCheck, ASecondRequestWhileOneRunsDoesNothing) {
  UpdateFixture f;
  std::mutex gate_mutex;
  std::condition_variable gate;
  bool open = false;
  // Holds the first check inside its fetch until the test opens the gate, so the requests below
  // surely meet a running check.
  f.http.on(kManifestUrl, [&](const HttpRequest&) -> Result<HttpResponse> {
    std::unique_lock lock(gate_mutex);
    gate.wait(lock, [&] { return open; });
    return HttpResponse{200, R"({"version":"0.3.12"})"};
  });
  ASSERT_TRUE(start_update_check(f.t.app));
  ASSERT_TRUE(f.http.wait_seen(1));
  EXPECT_TRUE(f.t.app.state.update_checking.load());
  // Both ways in are ignored while the first check fetches.
  handle_tray_click(f.t.app, "check_update");
  EXPECT_TRUE(f.t.invoke("check_update").ok);
  {
    // Changed under the mutex, or the worker could miss the wake-up between testing open and going
    // to sleep.
    std::lock_guard lock(gate_mutex);
    open = true;
  }
  gate.notify_all();
  ASSERT_TRUE(f.shell.wait_dialogs(1));
  f.shell.dismiss();
  f.t.app.workers.join_all();
  EXPECT_EQ(f.http.seen().size(), 1U);
  EXPECT_EQ(f.shell.log().size(), 3U);
}

TEST(UpdateCheck, ANewCheckMayStartWhileTheBoxIsOpen) {
  UpdateFixture f;
  f.http.on_status(kManifestUrl, 200, R"({"version":"0.3.12"})");
  handle_tray_click(f.t.app, "app_check_update");
  // With the box open the flag is already cleared, so the next request is accepted and both boxes
  // stand open on their own workers. The fixture dismisses them.
  ASSERT_TRUE(f.shell.wait_dialogs(1));
  handle_tray_click(f.t.app, "check_update");
  ASSERT_TRUE(f.shell.wait_dialogs(2));
  EXPECT_EQ(f.http.seen().size(), 2U);
}

}  // namespace
}  // namespace md
