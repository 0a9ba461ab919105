/*
 * Drives the install telemetry from end to end with fakes for environment, files, registry,
 * programs and network. The first tests cover the stored device identity and the system version,
 * which TelemetryFixture then fixes to known values so that whole request bodies can be compared.
 * The reports return at once and send from worker threads, so a test waits for the scripted
 * answers and joins the workers before it reads the recorded requests. The later tests cover the
 * server log that goes with a failed install and the support contact command, which posts to the
 * same two addresses under stricter rules of success.
 */
#include "core/telemetry/telemetry.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/net/support_contact.hpp"
#include "core/telemetry/device_identity.hpp"
#include "core/util/paths.hpp"
#include "core/wsl/server_log.hpp"
#include "support/fake_processes.hpp"
#include "support/http_script.hpp"
#include "support/siphash_once.hpp"
#include "support/test_app.hpp"

namespace md {
namespace {

// Where the identity file of an application-data folder is, by the platform's path rules.
std::string identity_file(std::string_view appdata) { return join_path(join_path(appdata, "Morrowdesk"), "device_id"); }

using Lines = std::vector<std::string>;

// A program that prints `out` and ends with `exit_code`.
test::FakeRun prints(std::string out, std::int32_t exit_code = 0) {
  test::FakeRun run;
  run.out = std::move(out);
  run.exit_code = exit_code;
  return run;
}

// A program that cannot be started.
test::FakeRun missing(std::string error) {
  // A start error is a different case from a non-zero exit code: the first means that there was no
  // run at all, the second that there may still be output.
  test::FakeRun run;
  run.start_error = std::move(error);
  return run;
}

// The default of null processes in TelemetryFixture comes through here too; temp_dir is where the
// install log of a test has to be put.
test::TestApp::Options with_processes(ProcessLauncher* processes, std::string temp_dir = "/fake/temp") {
  test::TestApp::Options options;
  options.temp_dir = std::move(temp_dir);
  options.processes = processes;
  return options;
}

// Files and folders in memory, with whole-file writes (what the identity needs).
class FolderFiles final : public FileSystem {
 public:
  // The identity is read and written as a whole file, so nothing here needs a working append.
  std::unique_ptr<AppendFile> open_append(const std::string& /*path*/) override { return nullptr; }
  std::optional<std::string> read_all(const std::string& path) override {
    const auto it = files.find(path);
    if (it == files.end()) return std::nullopt;
    return it->second;
  }
  // A failing call leaves the set of directories as it was.
  Status create_directories(const std::string& path) override {
    if (fail_directories) return fail("Access is denied.");
    directories.insert(path);
    return {};
  }
  // The attempt is counted before the failure check, so `writes` includes refused writes. No
  // directory has to exist first; a test that cares about the folder must look at `directories`
  // itself.
  Status write_file(const std::string& path, std::string_view bytes) override {
    ++writes;
    if (fail_writes) return fail("Access is denied.");
    files[path] = std::string(bytes);
    return {};
  }

  std::map<std::string, std::string> files;
  std::set<std::string> directories;
  int writes = 0;
  bool fail_directories = false;
  bool fail_writes = false;
};

// "inst-" and 16 lower-case hexadecimal digits.
bool has_identity_shape(const std::string& id) {
  // 21 is 5 characters of prefix plus 16 digits. The length is tested first, so begin() + 5 stays
  // inside the text even for a short or empty id.
  return id.size() == 21 && id.starts_with("inst-") &&
         std::all_of(id.begin() + 5, id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}
// Only the part below one second, 123456789 ns, goes into a new identity; the whole seconds are
// there to show that they are dropped.
const std::chrono::system_clock::time_point kNow{std::chrono::seconds(1700000000) +
                                                 std::chrono::nanoseconds(123456789)};

// The same three inputs give the same identity again, and a change of one step in any one of them
// gives another.
TEST(DeviceIdentity, GeneratedFromNameTimeAndProcess) {
  const std::string id = generate_device_id("DESKTOP-1", 123456789, 4242);
  EXPECT_TRUE(has_identity_shape(id)) << id;
  EXPECT_EQ(id.size(), 21U);
  EXPECT_EQ(generate_device_id("DESKTOP-1", 123456789, 4242), id);
  EXPECT_NE(generate_device_id("DESKTOP-2", 123456789, 4242), id);
  EXPECT_NE(generate_device_id("DESKTOP-1", 123456788, 4242), id);
  EXPECT_NE(generate_device_id("DESKTOP-1", 123456789, 4243), id);
}

TEST(DeviceIdentity, HashesTheDocumentedBytes) {
  // Name bytes, 0xFF, nanoseconds and process id, each 4 bytes least significant first,
  // hashed with both keys zero.
  const std::string bytes =
      std::string("PC") + "\xff" + std::string("\x15\xcd\x5b\x07", 4) + std::string("\x92\x10\x00\x00", 4);
  // 123456789 is 0x075BCD15 and 4242 is 0x1092, which gives 15 CD 5B 07 and 92 10 00 00. The
  // explicit length of 4 keeps the zero bytes at which a plain literal would end, so 2 + 1 + 4 + 4
  // = 11 bytes are hashed.
  const std::uint64_t hash = siphash13(0, 0, bytes);
  // 21 characters and the terminating zero.
  char expected[22];
  // The width 016 keeps leading zeros, without which a small hash would give a shorter identity.
  // The cast matches %llx on platforms where std::uint64_t is unsigned long.
  std::snprintf(expected, sizeof expected, "inst-%016llx", static_cast<unsigned long long>(hash));
  EXPECT_EQ(generate_device_id("PC", 123456789, 4242), expected);
}

// A whole second has no part below it, and this must hold before 1970 too, where the count since
// the epoch is negative.
TEST(DeviceIdentity, SubsecondNanos) {
  EXPECT_EQ(subsecond_nanos(kNow), 123456789U);
  EXPECT_EQ(subsecond_nanos(std::chrono::system_clock::time_point(std::chrono::seconds(5))), 0U);
  EXPECT_EQ(subsecond_nanos(std::chrono::system_clock::time_point(-std::chrono::seconds(5))), 0U);
}

// The test sets no process id, and the expected identity is the one for process 0.
TEST(DeviceIdentity, FirstStartWritesANewIdentity) {
  test::FakeEnvironment env;
  env.appdata = "/users/u/appdata";
  env.vars["COMPUTERNAME"] = "DESKTOP-1";
  FolderFiles files;
  const std::string id = load_or_create_device_id(env, files, kNow);
  EXPECT_EQ(id, generate_device_id("DESKTOP-1", 123456789, 0));
  // at() throws when the file is not there, so a wrong path fails the test instead of comparing
  // with an empty entry.
  EXPECT_EQ(files.files.at(identity_file("/users/u/appdata")), id);  // no line end
  EXPECT_TRUE(files.directories.contains(join_path("/users/u/appdata", "Morrowdesk")));
}

// Blanks and line ends of both kinds are cut from the two ends of the text. The file keeps its
// padding, since a usable identity causes no write.
TEST(DeviceIdentity, StoredIdentityIsUsedTrimmedAndNotRewritten) {
  test::FakeEnvironment env;
  env.appdata = "/a";
  FolderFiles files;
  files.files[identity_file("/a")] = "\n\n  inst-0123456789abcdef \r\n\n";
  EXPECT_EQ(load_or_create_device_id(env, files, kNow), "inst-0123456789abcdef");
  EXPECT_EQ(files.writes, 0);
  // Whatever its shape.
  files.files[identity_file("/a")] = "my own id";
  EXPECT_EQ(load_or_create_device_id(env, files, kNow), "my own id");
}

// After trimming nothing is left, which counts as no identity: a new one is generated and takes
// the place of the old content.
TEST(DeviceIdentity, BlankFileIsReplaced) {
  test::FakeEnvironment env;
  env.appdata = "/a";
  FolderFiles files;
  files.files[identity_file("/a")] = " \n\t ";
  const std::string id = load_or_create_device_id(env, files, kNow);
  EXPECT_TRUE(has_identity_shape(id));
  EXPECT_EQ(files.files[identity_file("/a")], id);
}

TEST(DeviceIdentity, WithoutAUsableAppDataTheTemporaryDirectoryServes) {
  // Not set, empty, and not valid UTF-8: each of them makes the application-data folder unusable.
  for (const std::optional<std::string>& appdata :
       {std::optional<std::string>{}, std::optional<std::string>{""}, std::optional<std::string>{"/users/\xff\xfe"}}) {
    test::FakeEnvironment env;
    env.appdata = appdata;
    env.temp = "/tmp/t";
    FolderFiles files;
    const std::string id = load_or_create_device_id(env, files, kNow);
    ASSERT_TRUE(files.files.contains(identity_file("/tmp/t"))) << appdata.value_or("(not set)");
    EXPECT_EQ(files.files.at(identity_file("/tmp/t")), id);
    // One file in all means that nothing was also written below the unusable folder.
    EXPECT_EQ(files.files.size(), 1U);
  }
}

// The caller still gets a well-formed identity when neither the folder nor the file can be
// written.
TEST(DeviceIdentity, WriteFailuresAreIgnored) {
  test::FakeEnvironment env;
  FolderFiles files;
  files.fail_directories = true;
  files.fail_writes = true;
  EXPECT_TRUE(has_identity_shape(load_or_create_device_id(env, files, kNow)));
}

// The first answer is kept, so the file replaced between the calls is not read again. The fixture
// below expects another identity from its own TestApp, so within one test process the kept value
// has to belong to the app and not to a static variable.
TEST(DeviceIdentity, ComputedOncePerProcess) {
  test::TestApp t;
  t.files.put(identity_file("/fake/appdata"), "inst-aaaaaaaaaaaaaaaa");
  EXPECT_EQ(device_id(t.app), "inst-aaaaaaaaaaaaaaaa");
  t.files.put(identity_file("/fake/appdata"), "inst-bbbbbbbbbbbbbbbb");
  EXPECT_EQ(device_id(t.app), "inst-aaaaaaaaaaaaaaaa");
}

constexpr std::string_view kVersionKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// The steps build on each other in one registry. A build number that is absent, empty or not a
// string is left out together with its blank, so "Windows 10 Pro" has no trailing space; with
// "19045" the two are joined by one blank.
TEST(OsVersion, ProductNameAndBuild) {
  test::MemoryRegistry registry;
  EXPECT_EQ(os_version(registry), "");
  registry.put(Hive::LocalMachine, kVersionKey, "ProductName", "Windows 10 Pro");
  EXPECT_EQ(os_version(registry), "Windows 10 Pro");
  registry.put(Hive::LocalMachine, kVersionKey, "CurrentBuild", "");
  EXPECT_EQ(os_version(registry), "Windows 10 Pro");
  registry.put(Hive::LocalMachine, kVersionKey, "CurrentBuild", "19045");
  EXPECT_EQ(os_version(registry), "Windows 10 Pro 19045");
  registry.put_non_string(Hive::LocalMachine, kVersionKey, "CurrentBuild");
  EXPECT_EQ(os_version(registry), "Windows 10 Pro");
}

// Both addresses are a base from the settings plus the same path. The website is tried first, the
// telemetry host second.
constexpr const char* kWebsite = "https://www.test/api/v1/telemetry/install_event";
constexpr const char* kTelemetry = "https://telemetry.test/api/v1/telemetry/install_event";

// An app whose identity and system version are known and whose requests are all answered by a
// script. Members are destroyed in reverse order, http before t, so the tests join the workers
// while both still exist.
struct TelemetryFixture {
  explicit TelemetryFixture(ProcessLauncher* processes = nullptr) : t(with_processes(processes, "/tmp-t")) {
    t.app.settings.website_base = "https://www.test";
    t.app.settings.telemetry_base = "https://telemetry.test";
    t.registry.put(Hive::LocalMachine, kVersionKey, "ProductName", "Windows 11 Home");
    t.registry.put(Hive::LocalMachine, kVersionKey, "CurrentBuild", "22631");
    t.files.put(identity_file("/fake/appdata"), "inst-00112233445566ff");
    // From here on the app's requests go to the script, where each test sets the answers it needs.
    t.http.respond_with(http.responder());
  }
  // Parsing first makes the comparison independent of key order and white space in the body.
  Json body(std::size_t i) const { return Json::parse(http.seen().at(i).body); }

  test::TestApp t;
  test::HttpScript http;
};

// The whole body is compared, so an extra field such as log_content in a launch event would fail
// here.
TEST(Telemetry, AppLaunchedEvent) {
  TelemetryFixture f;
  f.http.on_status(kWebsite, 200);
  report_app_launched(f.t.app);
  ASSERT_TRUE(f.http.wait_answered(1));
  // Joining after the wait makes sure that a second, unwanted request would already be recorded
  // when the count is checked.
  f.t.app.workers.join_all();
  const auto seen = f.http.seen();
  ASSERT_EQ(seen.size(), 1U);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].url, kWebsite);
  EXPECT_EQ(seen[0].timeout, std::chrono::milliseconds(10000));
  EXPECT_EQ(seen[0].headers, (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "application/json"}}));
  EXPECT_EQ(
      f.body(0),
      Json::parse(
          R"({"device_id":"inst-00112233445566ff","event_type":"app_launched","os":"windows","os_version":"Windows 11 Home 22631"})"));
}

// An answer of any status ends the delivery, even 503, so the telemetry host is not asked although
// it would answer 200. The support contact below differs in this.
TEST(Telemetry, AnyAnswerOfTheWebsiteCountsAsDelivered) {
  for (const int status : {200, 404, 500, 503}) {
    TelemetryFixture f;
    f.http.on_status(kWebsite, status);
    f.http.on_status(kTelemetry, 200);
    report_install_started(f.t.app);
    ASSERT_TRUE(f.http.wait_answered(1));
    f.t.app.workers.join_all();
    EXPECT_EQ(f.http.urls(), Lines{kWebsite}) << status;
    EXPECT_EQ(f.body(0).at("event_type"), "install_started");
  }
}

// Only a request without an answer moves on to the second address. The 404 there is an answer too
// and ends the attempt, and the body is the same both times.
TEST(Telemetry, AnUnreachableWebsitePassesTheSameEventOn) {
  TelemetryFixture f;
  f.http.on_error(kWebsite, "Failed to connect");
  f.http.on_status(kTelemetry, 404);
  report_install_succeeded(f.t.app);
  ASSERT_TRUE(f.http.wait_answered(2));
  f.t.app.workers.join_all();
  EXPECT_EQ(f.http.urls(), (Lines{kWebsite, kTelemetry}));
  EXPECT_EQ(f.http.seen()[0].body, f.http.seen()[1].body);
  EXPECT_EQ(f.body(1).at("event_type"), "install_succeeded");
}

// Neither address has a scripted answer, which the script treats as a failed request; that is why
// both are tried. The user sees neither an event nor a dialog.
TEST(Telemetry, BothUnreachableIsSilent) {
  TelemetryFixture f;
  report_install_started(f.t.app);
  ASSERT_TRUE(f.http.wait_answered(2));
  f.t.app.workers.join_all();
  EXPECT_EQ(f.http.urls(), (Lines{kWebsite, kTelemetry}));
  EXPECT_TRUE(f.t.shell.events().empty());
  EXPECT_TRUE(f.t.shell.dialogs().empty());
}

TEST(Telemetry, ReportingNeverWaitsForTheNetwork) {
  TelemetryFixture f;
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  // The handler borrows m, cv and release, which are destroyed before f, so the workers have to be
  // joined before the test ends.
  const auto hang = [&](const HttpRequest&) -> Result<HttpResponse> {
    std::unique_lock lock(m);
    // The predicate covers spurious wake-ups and also the later requests, which arrive after the
    // release and must not sleep at all.
    cv.wait(lock, [&] { return release; });
    return fail("Operation timed out after 10000 milliseconds");
  };
  f.http.on(kWebsite, hang);
  f.http.on(kTelemetry, hang);
  // Each call returns while its request hangs.
  report_app_launched(f.t.app);
  report_install_started(f.t.app);
  report_install_failed(f.t.app);
  // This waits for requests that have arrived, not for answered ones, because no answer comes
  // before the release.
  ASSERT_TRUE(f.http.wait_seen(3));
  // Three reports give three requests to the website; the second address is not tried while the
  // first still hangs.
  EXPECT_EQ(f.http.seen().size(), 3U);
  {
    // Changing the flag under the mutex closes the gap between a waiter's check and its sleep, in
    // which a notification would be lost.
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  f.t.app.workers.join_all();
  // Each released request fails and is passed on once: 3 to the website and 3 to the telemetry
  // host.
  EXPECT_EQ(f.http.seen().size(), 6U);
}

// The fake answers two programs, the listing and the reading of the file it names. Everything else
// fails to start, so a changed command line shows up as a missing server log.
TEST(Telemetry, InstallFailedCarriesTheWholeInstallLogAndTheServerLog) {
  test::FakeProcesses processes([](const ProcessSpec& spec) {
    const std::string script = test::wsl_script(spec);
    if (script.starts_with("ls -1t /root/.kestro/logger/kestro-*.log")) {
      return prints("/root/.kestro/logger/kestro-20240101-000000-7.log\n");
    }
    // The arguments are -d, Ubuntu, -u, root, --, cat and the path, so "cat" has index 5 of 7.
    // This call has no bash script to compare.
    if (spec.args.size() == 7 && spec.args[5] == "cat") return prints("server started\nserver failed\n");
    return missing("unexpected");
  });
  TelemetryFixture f(&processes);
  // Both runs in the install log are expected in the event, not just the last one.
  f.t.files.put(join_path("/tmp-t", "morrowdesk_install.log"), "[1] earlier run\n[2] install.ps1 exited with code 1\n");
  f.http.on_status(kWebsite, 200);
  report_install_failed(f.t.app);
  ASSERT_TRUE(f.http.wait_answered(1));
  f.t.app.workers.join_all();
  const Json event = f.body(0);
  EXPECT_EQ(event.at("event_type"), "install_failed");
  // The install log ends with its own line end and one more is put before the server log, hence
  // the blank line between the two.
  EXPECT_EQ(event.at("log_content"),
            "[1] earlier run\n[2] install.ps1 exited with code 1\n\nserver started\nserver failed\n");
  const auto started = processes.started();
  ASSERT_EQ(started.size(), 2U);
  // ls -1t puts the newest file first and head keeps that one. The exit code of the pipeline is
  // that of head, so a pattern without a match gives empty output rather than a failure, and the
  // caller must check for both.
  EXPECT_EQ(started[0].args, (Lines{"-d", "Ubuntu", "-u", "root", "--", "bash", "-c",
                                    "ls -1t /root/.kestro/logger/kestro-*.log 2>/dev/null | head -1"}));
  EXPECT_EQ(started[1].args,
            (Lines{"-d", "Ubuntu", "-u", "root", "--", "cat", "/root/.kestro/logger/kestro-20240101-000000-7.log"}));
}

// With neither log the field is still sent, as an empty text without the separating line end.
TEST(Telemetry, InstallFailedWithoutServerLogOrInstallLog) {
  TelemetryFixture f;  // no program can be started: no server log
  f.http.on_status(kWebsite, 200);
  report_install_failed(f.t.app);
  ASSERT_TRUE(f.http.wait_answered(1));
  f.t.app.workers.join_all();
  EXPECT_EQ(f.body(0).at("log_content"), "");
}

// One row: what the listing program does, what the reading program does, and the text expected
// from the two.
struct ServerLogCase {
  const char* name;
  test::FakeRun list;
  test::FakeRun read;
  std::string text;
};

// GoogleTest calls this to show a parameter in its messages; without it the row would be printed
// as raw bytes.
void PrintTo(const ServerLogCase& c, std::ostream* out) { *out << c.name; }

class LatestServerLog : public testing::TestWithParam<ServerLogCase> {};

TEST_P(LatestServerLog, TextOrNothing) {
  const ServerLogCase& c = GetParam();
  // The listing is recognised by its script, and any other program gets the reading result. The
  // lambda keeps a reference to the row, which lives as long as the test.
  test::FakeProcesses processes(
      [&](const ProcessSpec& spec) { return test::wsl_script(spec).starts_with("ls ") ? c.list : c.read; });
  test::TestApp t(with_processes(&processes));
  EXPECT_EQ(latest_server_log_text(t.app), c.text);
}

// The listed path is trimmed, but the log text keeps its line ends as they are. A non-zero exit
// code discards the output of either step, so "partial" is lost, and one invalid UTF-8 byte
// discards the whole text. Every failure gives an empty string, the same as an empty file.
INSTANTIATE_TEST_SUITE_P(
    Table, LatestServerLog,
    testing::Values(ServerLogCase{"found", prints(" /root/.kestro/logger/kestro-1.log \n"), prints("a\r\nb"), "a\r\nb"},
                    ServerLogCase{"wsl_missing", missing("not found"), prints("x"), ""},
                    ServerLogCase{"listing_fails", prints("/root/x.log\n", 2), prints("x"), ""},
                    ServerLogCase{"no_file", prints("\n"), prints("x"), ""},
                    ServerLogCase{"cat_fails", prints("/root/x.log\n"), prints("partial", 1), ""},
                    ServerLogCase{"empty_file", prints("/root/x.log\n"), prints(""), ""},
                    ServerLogCase{"not_utf8", prints("/root/x.log\n"), prints("bad \xff byte"), ""}),
    [](const testing::TestParamInfo<ServerLogCase>& param_info) { return std::string(param_info.param.name); });

constexpr const char* kContactUrlA = kWebsite;
constexpr const char* kContactUrlB = kTelemetry;

// 201 is as good as 200 here. The contact travels as an install_failed event with two more fields,
// and success gives the page a null value.
TEST(SupportContact, WebsiteAcceptsWith201) {
  TelemetryFixture f;
  f.http.on_status(kContactUrlA, 201);
  const CommandResult r = f.t.invoke("submit_support_contact", {{"wechat", "wx_id"}, {"email", "a@b.c"}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.value.is_null());
  EXPECT_EQ(f.http.urls(), Lines{kContactUrlA});
  EXPECT_EQ(f.body(0), Json::parse(R"({"device_id":"inst-00112233445566ff","event_type":"install_failed","os":"windows",
                                       "os_version":"Windows 11 Home 22631","wechat":"wx_id","email":"a@b.c"})"));
}

TEST(SupportContact, MovesOnAfterAnErrorStatusOrNoAnswer) {
  // 0 stands for a request without an answer. A redirect such as 301 counts as a refusal and is
  // not taken as success, unlike in the reports above.
  for (const int first : {404, 500, 503, 301, 0}) {
    TelemetryFixture f;
    if (first == 0) {
      f.http.on_error(kContactUrlA, "Failed to connect");
    } else {
      f.http.on_status(kContactUrlA, first);
    }
    f.http.on_status(kContactUrlB, 200);
    const CommandResult r = f.t.invoke("submit_support_contact", {{"wechat", ""}, {"email", "a@b.c"}});
    EXPECT_TRUE(r.ok) << first << ": " << r.error;
    EXPECT_EQ(f.http.urls(), (Lines{kContactUrlA, kContactUrlB})) << first;
    // An empty field is sent as an empty string and not left out.
    EXPECT_EQ(f.body(1).at("wechat"), "");
    EXPECT_EQ(f.http.seen()[0].body, f.http.seen()[1].body);
  }
}

// One refusal from each address ends the attempt without another round, and the page gets a fixed
// text that does not tell the status.
TEST(SupportContact, BothFailing) {
  TelemetryFixture f;
  f.http.on_status(kContactUrlA, 503);
  f.http.on_status(kContactUrlB, 503);
  const CommandResult r = f.t.invoke("submit_support_contact", {{"wechat", "w"}, {"email", ""}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Failed to submit contact");
  EXPECT_EQ(f.http.seen().size(), 2U);
}

// The result of the command depends on up to two requests, each of which may have to time out, so
// it must not be run where it would block the window.
TEST(SupportContact, RunsInTheBackground) {
  test::TestApp t;
  EXPECT_EQ(t.app.commands.find("submit_support_contact")->run_on, RunOn::Background);
  EXPECT_EQ(t.app.commands.find("check_network")->run_on, RunOn::Background);
}

}  // namespace
}  // namespace md
