// The network services of the program, driven through its headless shell (JSON lines on
// standard input and output) against servers on loopback addresses.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "posix/temp_dir.hpp"
#include "program_posix/headless_process.hpp"

#include "core/util/json.hpp"
#include "support/loopback_http_server.hpp"

namespace md {
namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;
using test::HeadlessProcess;
using test::LoopbackHttpServer;
using test::ReceivedRequest;
using test::Reply;
using namespace std::chrono_literals;

// A private "Windows" for the program: the shared headless sandbox plus the
// application-data folder, a computer name and the service addresses of one test.
class Machine {
 public:
  // APPDATA lies inside the private folder, so what the program stores there can be read back with
  // read("appdata/...") and goes away together with the test's folder.
  Machine() : sandbox(dir.path()) {
    sandbox.env["APPDATA"] = (dir / "appdata").string();
    sandbox.env["COMPUTERNAME"] = "TEST-PC";
  }

  // Call it before start(), which hands over the sandbox as it is at that moment. The three
  // services get different first path segments on one server, so a handler can tell them apart by
  // the start of the target.
  void services(const std::string& base) {
    sandbox.env["MORROWDESK_WEBSITE_BASE"] = base + "/website";
    sandbox.env["MORROWDESK_TELEMETRY_BASE"] = base + "/telemetry";
    sandbox.env["MORROWDESK_UPDATE_MANIFEST_URL"] = base + "/morrowdesk-installer/latest.json";
  }
  void registry_value(const std::string& key, const std::string& name, const std::string& text) {
    fs::path path = sandbox.registry;
    std::size_t start = 0;
    while (start <= key.size()) {
      // The last part has no backslash after it, so find gives npos; taking the smaller of that
      // and the key's size makes the part end with the key.
      const std::size_t end = std::min(key.find('\\', start), key.size());
      path /= key.substr(start, end - start);
      start = end + 1;
    }
    fs::create_directories(path);
    test::write_file(path / name, text);
  }
  // All three values are written as plain text, the switch too ("1" for on). They go under the
  // user's key, not the machine's, and have to be in place before start().
  void proxy(const std::string& enable, const std::string& server, const std::string& bypass) {
    const std::string key = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
    registry_value(key, "ProxyEnable", enable);
    registry_value(key, "ProxyServer", server);
    registry_value(key, "ProxyOverride", bypass);
  }
  // Takes a path below the test's private folder, not below APPDATA: the stored identity is
  // "appdata/Morrowdesk/device_id".
  [[nodiscard]] std::string read(const fs::path& relative) const { return test::read_file(dir / relative); }
  // Reads the log as it is at this moment. The tests that search it first wait for the program to
  // exit, so that lines written late are not missed.
  [[nodiscard]] std::string install_log() const { return test::read_file(sandbox.install_log()); }

  // Can be called more than once on one Machine. The later process finds the files the earlier one
  // left, which is how the identity test gets its second start.
  HeadlessProcess start(std::vector<std::string> args = {}) const {
    return HeadlessProcess::installer(sandbox, std::move(args));
  }

  // Has to stay above sandbox: members are initialised in the order of declaration, and the
  // constructor builds sandbox from dir.path(). The folder also outlives the sandbox for the same
  // reason.
  test::TempDir dir;
  test::HeadlessSandbox sandbox;
};

// Gives an empty optional when the event has not come within the bound, so callers assert on the
// result before they look into it.
std::optional<Json> event(HeadlessProcess& run, const std::string& name, std::chrono::milliseconds bound = 15s) {
  return run.wait_for_line(test::is_event(name), 0, bound);
}

// Searches the lines collected so far and does not wait for more. An empty result therefore says
// something about the program only at a point where the line would already have come.
std::optional<std::size_t> index_of(const HeadlessProcess& run, const std::string& type) {
  const auto& lines = run.lines();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (test::text_member(lines[i], "type") == type) return i;
  }
  return std::nullopt;
}

// Compares the end of the target, so it accepts the endpoint under /website and under /telemetry
// alike. A redirected target ending in "?r=1" does not match, which is why the route tests compare
// raw targets instead.
bool is_event_post(const ReceivedRequest& r) {
  return r.method == "POST" && r.target.ends_with("/api/v1/telemetry/install_event");
}

// Keeps the order in which the server lists its requests; the identity test relies on that when it
// takes the last one as the newest.
std::vector<ReceivedRequest> posts(const LoopbackHttpServer& server) {
  std::vector<ReceivedRequest> out;
  for (auto& r : server.requests()) {
    if (is_event_post(r)) out.push_back(r);
  }
  return out;
}

// Shows that events are sent beside the worker, not by it: the server leaves each of them
// unanswered, and yet the installation must run to its reported end and the program must still
// exit quickly.
TEST(HeadlessNetwork, TelemetryThatHangsHoldsUpNoWorker) {
  LoopbackHttpServer server;
  ASSERT_TRUE(server.ok());
  server.handle([](const ReceivedRequest& r) { return is_event_post(r) ? Reply::hang() : Reply::status_only(404); });
  Machine machine;
  machine.services(server.base());
  // Taken before the process is launched, so the limit of 8 seconds further down covers the
  // program's start as well.
  const auto start = SteadyClock::now();
  HeadlessProcess run = machine.start({"--start-install"});

  // The worker's whole run (a failing installation: no script address) is reported while
  // the three events it sends are still unanswered.
  const auto error = event(run, "install-error");
  ASSERT_TRUE(error) << run.transcript();
  ASSERT_TRUE(event(run, "server-status"));
  ASSERT_TRUE(server.wait_requests(3));
  EXPECT_LT(SteadyClock::now() - start, 8s);  // an event's own bound is 10 seconds
  // The connections still being open is the proof that the events had no answer yet when the
  // worker's results came; without this check a server that answered quickly would pass too.
  EXPECT_GE(server.open_connections(), 3);
  const auto sent = posts(server);
  // Exactly three: a hanging website service must not have made the program send the same event to
  // the telemetry service by now. The target check in the loop below says the same.
  ASSERT_EQ(sent.size(), 3U);
  std::vector<std::string> types;
  for (const auto& r : sent) {
    const Json body = Json::parse(r.body);
    types.push_back(body.at("event_type").get<std::string>());
    EXPECT_TRUE(r.target.starts_with("/website/")) << r.target;
    EXPECT_EQ(r.headers.at("content-type"), "application/json");
  }
  // The events do not wait for each other, so their order of arrival is not fixed; sorting makes
  // the comparison independent of it.
  std::sort(types.begin(), types.end());
  EXPECT_EQ(types, (std::vector<std::string>{"app_launched", "install_failed", "install_started"}));

  // Quitting does not wait for them either.
  run.close_input();
  const auto quit = SteadyClock::now();
  // Waits longer than the 5 seconds allowed below, so an exit that is merely slow shows up as a
  // failed time limit and not as a missing exit code.
  EXPECT_EQ(run.wait_exit(8s), 0);
  EXPECT_LT(SteadyClock::now() - quit, 5s);
}

// Starts the program twice on one Machine. The first start creates the device identity, the second
// must send the same one, and both times the file must hold exactly what was sent.
TEST(HeadlessNetwork, AppLaunchedCarriesTheStoredIdentity) {
  LoopbackHttpServer server;
  ASSERT_TRUE(server.ok());
  Machine machine;
  machine.services(server.base());
  // The program joins the two values with a space for os_version: "Windows 11 Pro" and "22631"
  // give "Windows 11 Pro 22631".
  machine.registry_value("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "ProductName",
                         "Windows 11 Pro");
  machine.registry_value("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "CurrentBuild",
                         "22631");
  std::string first_id;
  for (int round = 0; round < 2; ++round) {
    HeadlessProcess run = machine.start();
    // The server lives through both rounds and keeps its requests, so the expected total is 1 in
    // the first round and 2 in the second.
    ASSERT_TRUE(server.wait_requests(static_cast<std::size_t>(round + 1))) << run.transcript();
    run.close_input();
    EXPECT_EQ(run.wait_exit(10s), 0);
    // Counted after the exit, when the process can send nothing more, so a surplus event of this
    // round would be seen here.
    const auto sent = posts(server);
    ASSERT_EQ(sent.size(), static_cast<std::size_t>(round + 1));
    const Json body = Json::parse(sent.back().body);
    EXPECT_EQ(body.at("event_type"), "app_launched");
    EXPECT_EQ(body.at("os"), "windows");
    EXPECT_EQ(body.at("os_version"), "Windows 11 Pro 22631");
    const std::string id = body.at("device_id");
    // Compares the whole file with the identity, so a trailing line break in the file would fail
    // the test.
    EXPECT_EQ(machine.read("appdata/Morrowdesk/device_id"), id);
    if (round == 0) first_id = id;
    EXPECT_EQ(id, first_id);  // the second start reads the same identity
  }
  // The prefix "inst-" takes 5 of the 21 characters, which leaves 16 for the part that differs
  // between machines.
  EXPECT_EQ(first_id.size(), 21U);
  EXPECT_TRUE(first_id.starts_with("inst-"));
}

// One way for the website service to behave and the complete list of targets, in order, that the
// program should then ask for. The telemetry service answers 200 in all cases.
struct TelemetryRouteCase {
  const char* name;
  std::function<Reply(const ReceivedRequest&)> website;
  std::vector<std::string> expected_targets;
};

// Found by GoogleTest through the argument's type; without it a failing case would be printed as
// the raw bytes of the struct.
void PrintTo(const TelemetryRouteCase& c, std::ostream* out) { *out << c.name; }

class HeadlessTelemetryRoutes : public testing::TestWithParam<TelemetryRouteCase> {};

// An event goes to the website service first and to the telemetry service only if the first gave
// no final answer. The test waits for the expected number of requests, then checks that no further
// one follows.
TEST_P(HeadlessTelemetryRoutes, FirstAnswerCounts) {
  const TelemetryRouteCase& c = GetParam();
  LoopbackHttpServer server;
  ASSERT_TRUE(server.ok());
  server.handle([&c](const ReceivedRequest& r) {
    if (r.target.starts_with("/website")) return c.website(r);
    return Reply::status_only(200, "{\"ok\":true}");
  });
  Machine machine;
  machine.services(server.base());
  HeadlessProcess run = machine.start();
  ASSERT_TRUE(event(run, "initial-state"));
  // An expected_targets list that is too long fails here by time-out; one that is too short fails
  // at the wait for one more request.
  ASSERT_TRUE(server.wait_requests(c.expected_targets.size())) << run.transcript();
  // A further request would follow the last expected one at once; give it a moment to
  // show up before the program ends (and cancels whatever is still in flight).
  EXPECT_FALSE(server.wait_requests(c.expected_targets.size() + 1, 1500ms));
  run.close_input();
  EXPECT_EQ(run.wait_exit(10s), 0);
  std::vector<std::string> targets;
  // Takes all requests and not just posts(), because the redirected targets carry a query that
  // is_event_post() does not accept, and because a stray request of another kind should fail the
  // comparison.
  for (const auto& r : server.requests()) targets.push_back(r.target);
  EXPECT_EQ(targets, c.expected_targets);
}

const std::string kSite = "/website/api/v1/telemetry/install_event";
const std::string kTelemetry = "/telemetry/api/v1/telemetry/install_event";

// The redirect limit as a list of 12 targets: the first request, ten followed redirects with r=1
// to r=10, then the telemetry service. The request for r=10 is redirected to r=11 as well, but
// that one is not followed and the website counts as having failed.
std::vector<std::string> loop_targets() {
  std::vector<std::string> out{kSite};
  for (int i = 1; i <= 10; ++i) out.push_back(kSite + "?r=" + std::to_string(i));
  out.push_back(kTelemetry);
  return out;
}

// An error status such as 404 or 500 is an answer, so the event counts as delivered and is not
// sent again. Only a closed connection or endless redirects make the program move on to the
// telemetry service. The names become parts of test names, so they hold just letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, HeadlessTelemetryRoutes,
    testing::Values(TelemetryRouteCase{"website_404_is_delivered",
                                       [](const ReceivedRequest&) { return Reply::status_only(404); },
                                       {kSite}},
                    TelemetryRouteCase{"website_500_is_delivered",
                                       [](const ReceivedRequest&) { return Reply::status_only(500); },
                                       {kSite}},
                    TelemetryRouteCase{
                        "website_closes", [](const ReceivedRequest&) { return Reply::close(); }, {kSite, kTelemetry}},
                    TelemetryRouteCase{"website_redirects_forever",
                                       [](const ReceivedRequest& r) {
                                         // Counts upwards through the query: a target without
                                         // "?r=" gives n = 0 and leads to r=1, "?r=3" leads to
                                         // r=4. Status 307 makes the client repeat the POST with
                                         // its body, where 302 could turn it into a GET.
                                         const std::size_t q = r.target.find("?r=");
                                         const int n = q == std::string::npos ? 0 : std::stoi(r.target.substr(q + 3));
                                         return Reply::redirect(307, kSite + "?r=" + std::to_string(n + 1));
                                       },
                                       loop_targets()}),
    [](const testing::TestParamInfo<TelemetryRouteCase>& param_info) { return std::string(param_info.param.name); });

// The update check from the tray: the box, its answer, and the browser afterwards.
struct UpdateRun {
  // The order matters: the handler and the addresses must be set before the program starts, as its
  // start-up telemetry goes to the same server. Those other requests get a plain 200 so that they
  // do not disturb the update check.
  explicit UpdateRun(std::function<Reply(const ReceivedRequest&)> manifest) {
    server.handle([manifest = std::move(manifest)](const ReceivedRequest& r) {
      if (r.target == "/morrowdesk-installer/latest.json") return manifest(r);
      return Reply::status_only(200);
    });
    machine.services(server.base());
    run.emplace(machine.start());
  }
  // Clicks the tray item and returns the box's line.
  std::optional<Json> check(std::chrono::milliseconds bound = 15s) {
    // The click is sent only after the ready line. An empty result thus means either that the
    // program did not become ready or that no box came within the bound; the transcript tells
    // which.
    if (!run->wait_for(test::is_type("ready"))) return std::nullopt;
    run->send({{"type", "tray_click"}, {"id", "check_update"}});
    return run->wait_for_line(test::is_type("dialog"), 0, bound);
  }

  // Declared before run so that they are destroyed after it: the process is gone before its server
  // and its folder are.
  LoopbackHttpServer server;
  Machine machine;
  // Optional because the process can be launched only in the constructor's body, once the services
  // are set.
  std::optional<HeadlessProcess> run;
};

// Follows the check through its stages in the order of the output lines: item disabled, item
// enabled again, box shown, and the browser opened only after the box is answered.
TEST(HeadlessUpdateCheck, NewerVersionOpensTheDownloadAfterTheAnswer) {
  UpdateRun u([](const ReceivedRequest&) {
    // The address under "windows-x86_64" is the one that must come back in open_url. Names under
    // .invalid do not resolve, and none has to: the headless shell reports the address as a line.
    return Reply::status_only(
        200, R"({"version":"v0.4.0","notes":"x","platforms":{"windows-x86_64":"http://dl.invalid/setup-0.4.0.exe"}})");
  });
  ASSERT_TRUE(u.server.ok());
  const auto dialog = u.check();
  ASSERT_TRUE(dialog) << u.run->transcript();
  EXPECT_EQ(dialog->at("kind"), "info");
  EXPECT_EQ(dialog->at("title"), "Morrowdesk");
  EXPECT_EQ(dialog->at("message"), "New version v0.4.0 is available. Your browser will open the download page.");
  // The tray was rebuilt with the item disabled, then enabled again, before the box.
  const auto lines = u.run->lines();
  // Collects the enabled state of the update item from each tray line before the box. The item
  // sits in a submenu, so the search goes one level down and skips top-level entries that have no
  // "items".
  std::vector<bool> states;
  for (const auto& l : lines) {
    if (test::text_member(l, "type") == "dialog") break;
    if (test::text_member(l, "type") != "tray") continue;
    for (const auto& sub : l.at("items")) {
      if (!sub.contains("items")) continue;
      for (const auto& item : sub.at("items")) {
        if (test::text_member(item, "id") == "check_update") states.push_back(item.at("enabled").get<bool>());
      }
    }
  }
  // At least one state from before the click plus the two the check causes. More tray lines may
  // come during start-up, so only the last two are compared: {true, false, true} passes with
  // {false, true}.
  ASSERT_GE(states.size(), 3U);
  EXPECT_EQ(std::vector<bool>(states.end() - 2, states.end()), (std::vector<bool>{false, true}));
  // Nothing is opened while the box is up.
  EXPECT_FALSE(index_of(*u.run, "open_url"));
  // The answer must carry the id of the box it belongs to, which is taken from the dialog line.
  u.run->send({{"type", "dialog_answer"}, {"id", dialog->at("id")}, {"answer", "ok"}});
  const auto opened = u.run->wait_for_line(test::is_type("open_url"));
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->at("url"), "http://dl.invalid/setup-0.4.0.exe");
  EXPECT_GT(*index_of(*u.run, "open_url"), *index_of(*u.run, "dialog"));
}

// One answer to the manifest request and how the box's text must begin. It is a prefix because the
// rest may be wording from a lower layer, as for the closed connection, where only the general
// part is given.
struct UpdateCase {
  const char* name;
  std::function<Reply(const ReceivedRequest&)> manifest;
  std::string message_start;
};

void PrintTo(const UpdateCase& c, std::ostream* out) { *out << c.name; }

class HeadlessUpdateOutcomes : public testing::TestWithParam<UpdateCase> {};

// Whatever the manifest request brings, short of a usable newer version, the user gets one box
// with the reason and the browser stays closed, even after the box is answered.
TEST_P(HeadlessUpdateOutcomes, OneBoxAndNothingOpened) {
  const UpdateCase& c = GetParam();
  UpdateRun u(c.manifest);
  ASSERT_TRUE(u.server.ok());
  const auto start = SteadyClock::now();
  // Waits 20 seconds although 15 are allowed, so a box that is late fails with its time and not as
  // a missing one.
  const auto dialog = u.check(20s);
  ASSERT_TRUE(dialog) << u.run->transcript();
  EXPECT_LT(SteadyClock::now() - start, 15s);  // the manifest's own bound is 10 seconds
  const std::string message = dialog->at("message");
  EXPECT_TRUE(message.starts_with(c.message_start)) << message;
  u.run->send({{"type", "dialog_answer"}, {"id", dialog->at("id")}, {"answer", "ok"}});
  u.run->close_input();
  EXPECT_EQ(u.run->wait_exit(10s), 0);
  // Checked after the exit, so an address opened in response to the answer would already be among
  // the lines.
  EXPECT_FALSE(index_of(*u.run, "open_url"));
}

// The status of the manifest answer does not decide: the 404 page goes to the parser and fails
// there. A version of the wrong type is reported like a missing one. The endless body must be cut
// off by size and the unanswered request by time, each with its own message.
INSTANTIATE_TEST_SUITE_P(
    Table, HeadlessUpdateOutcomes,
    testing::Values(
        UpdateCase{"latest", [](const ReceivedRequest&) { return Reply::status_only(200, R"({"version":"0.3.12"})"); },
                   "You're already on the latest version (0.3.12)."},
        UpdateCase{"html_page",
                   [](const ReceivedRequest&) { return Reply::status_only(404, "<html><body>404</body></html>"); },
                   "Failed to check for updates: parse error"},
        UpdateCase{"wrong_type", [](const ReceivedRequest&) { return Reply::status_only(200, R"({"version":312})"); },
                   "Failed to check for updates: Invalid latest.json: missing version"},
        UpdateCase{"missing_version", [](const ReceivedRequest&) { return Reply::status_only(200, R"({"v":"1"})"); },
                   "Failed to check for updates: Invalid latest.json: missing version"},
        UpdateCase{"no_platform",
                   [](const ReceivedRequest&) {
                     // Version 0.4 is newer than the 0.3.12 that counts as the latest above, so
                     // the check gets as far as looking for an address and fails because only a
                     // Linux one is listed.
                     return Reply::status_only(200, R"({"version":"0.4","platforms":{"linux-x86_64":"x"}})");
                   },
                   "Failed to check for updates: No download URL for platform 'windows-x86_64' in latest.json"},
        UpdateCase{"huge_body", [](const ReceivedRequest&) { return Reply::endless_body(); },
                   "Failed to check for updates: response body too large"},
        UpdateCase{"no_answer", [](const ReceivedRequest&) { return Reply::hang(); },
                   "Failed to check for updates: Operation timed out"},
        UpdateCase{"connection_closed", [](const ReceivedRequest&) { return Reply::close(); },
                   "Failed to check for updates: "}),
    [](const testing::TestParamInfo<UpdateCase>& param_info) { return std::string(param_info.param.name); });

// A support contact uses the events' endpoint but has stricter rules: here an error status from
// the website makes the program try the telemetry service, whereas an ordinary event counts a 404
// as delivered. The user sees an error only when both fail.
TEST(HeadlessSupportContact, MovesOnAndFails) {
  LoopbackHttpServer server;
  ASSERT_TRUE(server.ok());
  // Guards the two statuses, which the handler reads while it serves requests and the test body
  // changes between submissions.
  std::mutex m;
  int website_status = 404;
  int telemetry_status = 200;
  server.handle([&](const ReceivedRequest& r) {
    std::lock_guard lock(m);
    if (!is_event_post(r)) return Reply::status_only(200);
    // The launch event gets its 200 whatever the statuses are, so only contacts are affected by
    // the changes below.
    if (test::text_member(Json::parse(r.body), "event_type") == "app_launched") return Reply::status_only(200);
    return Reply::status_only(r.target.starts_with("/website") ? website_status : telemetry_status);
  });
  Machine machine;
  machine.services(server.base());
  HeadlessProcess run = machine.start();
  ASSERT_TRUE(run.wait_for(test::is_type("ready")));
  int id = 1;
  for (const int first : {404, 500, 503}) {
    {
      // The lock must be released before the contact is sent. The handler takes the same mutex,
      // and with it still held here no request would be answered while the test waits for the
      // result.
      std::lock_guard lock(m);
      website_status = first;
    }
    run.send_invoke(id, "submit_support_contact", {{"wechat", ""}, {"email", "me@example.com"}});
    // Each call needs an id of its own to match its result; after the three rounds id is 4, which
    // the failing submission uses.
    const auto result = run.wait_for_result(id++);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->at("ok"), true) << first;
    EXPECT_TRUE(result->at("value").is_null());
  }
  {
    std::lock_guard lock(m);
    website_status = 503;
    telemetry_status = 503;
  }
  run.send_invoke(id, "submit_support_contact", {{"wechat", "wx"}, {"email", ""}});
  const auto result = run.wait_for_result(id);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->at("ok"), false);
  EXPECT_EQ(result->at("error"), "Failed to submit contact");

  std::vector<std::string> contact_targets;
  // Contacts are posted with event_type "install_failed", so the type does not tell them from real
  // events. The "wechat" member does; it is there even when the user left that field empty.
  for (const auto& r : posts(server)) {
    const Json body = Json::parse(r.body);
    if (!body.contains("wechat")) continue;
    // Keeps the first path segment: in "/website/api/..." the next slash after position 0 is at 8,
    // and the first 8 characters are "/website".
    contact_targets.push_back(r.target.substr(0, r.target.find('/', 1)));
    EXPECT_EQ(body.at("event_type"), "install_failed");
    EXPECT_TRUE(body.at("email").is_string());
  }
  // Four submissions with two requests each, the website first every time. A failure in one
  // submission does not make the next one start with the telemetry service.
  EXPECT_EQ(contact_targets, (std::vector<std::string>{"/website", "/telemetry", "/website", "/telemetry", "/website",
                                                       "/telemetry", "/website", "/telemetry"}));
}

// A server on port 80 of an address of its own (the probe always asks the default port).
std::unique_ptr<LoopbackHttpServer> port80_server() {
  // Another process may hold port 80 on the address drawn, so up to 20 random ones are tried.
  // Missing permission would be the same for each address and ends the search at once; the tests
  // then skip themselves.
  for (int attempt = 0; attempt < 20; ++attempt) {
    auto server = std::make_unique<LoopbackHttpServer>(test::random_loopback_host(), 80);
    if (server->ok()) return server;
    if (server->error() == EACCES) return nullptr;
  }
  return nullptr;
}

// The probe asks whether the host can be reached, not whether the script exists: it sends a single
// HEAD for "/" to port 80, whatever port, path and query the script address has.
TEST(HeadlessProbe, SchemeAndHostOnlyOnTheDefaultPort) {
  auto server = port80_server();
  if (!server) GTEST_SKIP() << "port 80 on a loopback address needs root";
  // HEAD is refused with 405 on purpose. The probe must still report true, since any answer shows
  // that the host is there, and must not try again with GET.
  server->handle([](const ReceivedRequest& r) { return Reply::status_only(r.method == "HEAD" ? 405 : 200); });
  Machine machine;
  HeadlessProcess run = machine.start();
  // The start-up worker opens the install log before it reports the initial state; a
  // probe line written before that would be lost.
  ASSERT_TRUE(run.wait_for(test::is_event("initial-state")));
  run.send_invoke(1, "probe_script_url",
                  {{"scriptUrl", "http://" + server->host() + ":8080/install/success/install.ps1?x=1"}});
  const auto result = run.wait_for_result(1);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->at("value"), true);
  ASSERT_EQ(server->request_count(), 1U);
  EXPECT_EQ(server->requests()[0].request_line, "HEAD / HTTP/1.1");
  // The Host header without ":8080" shows that the port was dropped from the request and not just
  // from the connection.
  EXPECT_EQ(server->requests()[0].headers.at("host"), server->host());

  // Text that is no address gives a plain false and not an error, and it leaves no probe line in
  // the log, as the last check confirms.
  run.send_invoke(2, "probe_script_url", {{"scriptUrl", "this is not an address"}});
  const auto refused = run.wait_for_result(2);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->at("value"), false);
  run.close_input();
  EXPECT_EQ(run.wait_exit(10s), 0);
  const std::string log = machine.install_log();
  EXPECT_NE(log.find("] probe http://" + server->host() + " => ok\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("this is not"), std::string::npos);
}

// The handler accepts the request but does not answer, so the probe ends by its own time limit.
// The start-up must wait for that result and then report it as a network error.
TEST(HeadlessProbe, AHostThatNeverAnswersIsANetworkErrorAtStart) {
  auto server = port80_server();
  if (!server) GTEST_SKIP() << "port 80 on a loopback address needs root";
  server->handle([](const ReceivedRequest&) { return Reply::hang(); });
  Machine machine;
  const auto start = SteadyClock::now();
  HeadlessProcess run = machine.start({"--script-url=http://" + server->host() + "/install/success/install.ps1"});
  const auto initial = event(run, "initial-state", 20s);
  ASSERT_TRUE(initial) << run.transcript();
  const auto took = SteadyClock::now() - start;
  EXPECT_EQ(initial->at("payload").at("network_error"), true);
  // The lower bound shows that the program really waited for an answer and did not give up at
  // once; the upper one that a silent host does not hold up the start for long.
  EXPECT_GE(took, 2500ms);
  EXPECT_LT(took, 8s);
  // The retry asks again, with the same bound, and does not change the start-up value.
  run.send_invoke(1, "check_network");
  const auto again = run.wait_for_result(1, 20s);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->at("value"), false);
  run.send_invoke(2, "get_initial_state");
  const auto state = run.wait_for_result(2);
  ASSERT_TRUE(state);
  // The initial state is a record of the start: it keeps the value found then, whatever
  // check_network has returned since.
  EXPECT_EQ(state->at("value").at("network_error"), true);
  run.close_input();
  EXPECT_EQ(run.wait_exit(10s), 0);
  const std::string log = machine.install_log();
  EXPECT_NE(log.find("] probe http://" + server->host() + " => failed\n"), std::string::npos) << log;
  EXPECT_NE(log.find("] emit initial-state: network_error=true\n"), std::string::npos) << log;
}

// Two servers stand for the two routes: proxy for requests that go through it, direct for the host
// exempted by ProxyOverride. Each route is proved by the server at which the request arrives.
TEST(HeadlessProxy, UsedForAMatchingHostAndBypassedForAnOverride) {
  LoopbackHttpServer proxy;
  LoopbackHttpServer direct;
  ASSERT_TRUE(proxy.ok());
  ASSERT_TRUE(direct.ok());
  proxy.handle([](const ReceivedRequest&) { return Reply::status_only(200, R"({"version":"0.3.12"})"); });
  direct.handle([](const ReceivedRequest&) { return Reply::status_only(200, R"({"version":"0.3.12"})"); });
  Machine machine;
  machine.services(direct.base());
  // The override is a list separated by semicolons. With the direct server's host in it, the
  // service addresses set above bypass the proxy while other hosts use it.
  machine.proxy("1", "127.0.0.1:" + std::to_string(proxy.port()), "<local>;" + direct.host());
  HeadlessProcess run = machine.start();
  ASSERT_TRUE(run.wait_for(test::is_type("ready")));
  // A name only the proxy can reach.
  run.send_invoke(1, "probe_script_url", {{"scriptUrl", "http://scripts.morrowdesk.invalid/install.ps1?a=b"}});
  const auto through = run.wait_for_result(1);
  ASSERT_TRUE(through);
  EXPECT_EQ(through->at("value"), true);
  ASSERT_TRUE(proxy.wait_requests(1));
  // A request through a proxy names the full address in its first line, where a direct one has
  // just "/". The path and query of the script address are dropped here as well.
  EXPECT_EQ(proxy.requests()[0].request_line, "HEAD http://scripts.morrowdesk.invalid/ HTTP/1.1");
  // A host named in ProxyOverride goes direct (the telemetry services here).
  ASSERT_TRUE(direct.wait_requests(1));
  // As proxied targets contain the host, a telemetry request that took the wrong route would show
  // the direct server's address here.
  for (const auto& r : proxy.requests()) EXPECT_FALSE(r.target.find(direct.host()) != std::string::npos) << r.target;
  run.close_input();
  EXPECT_EQ(run.wait_exit(10s), 0);
}

}  // namespace
}  // namespace md
