// Machine policies and the user's telemetry switch, set in the stand-in registry and the
// environment, as the headless program shows them: the refused script host, events that
// are not sent, the turned-off update check and launch at login forced on or off.
#include <algorithm>
#include <filesystem>
#include <functional>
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
using test::HeadlessProcess;
using test::LoopbackHttpServer;
using test::ReceivedRequest;
using namespace std::chrono_literals;

// The machine-wide key, as opposed to the user's own key under HKEY_CURRENT_USER, where the
// telemetry switch is kept.
constexpr std::string_view kMachinePoliciesKey = "HKEY_LOCAL_MACHINE\\Software\\Policies\\Morrowdesk";

// Everything a test sets here (policies, switches, service addresses, an autostart entry) has to
// be in place before start(), which passes the sandbox on to the new process.
class ManagedMachine {
 public:
  ManagedMachine() : sandbox(dir.path()) { sandbox.env["APPDATA"] = (dir / "appdata").string(); }

  void services(const std::string& base) {
    sandbox.env["MORROWDESK_WEBSITE_BASE"] = base + "/website";
    sandbox.env["MORROWDESK_TELEMETRY_BASE"] = base + "/telemetry";
    sandbox.env["MORROWDESK_UPDATE_MANIFEST_URL"] = base + "/latest.json";
  }
  // Each part of the key becomes a folder and the value a text file in the last one.
  // DisableTelemetry under the policies key is thus a file in
  // HKEY_LOCAL_MACHINE/Software/Policies/Morrowdesk below the sandbox's registry folder, holding
  // "1".
  void registry_value(std::string_view key, const std::string& name, const std::string& text) {
    fs::path path = sandbox.registry;
    std::size_t start = 0;
    while (start <= key.size()) {
      // Behind the last backslash find gives npos, so the smaller value, the key's size, ends the
      // last part; start then passes the size and the loop ends.
      const std::size_t end = std::min(key.find('\\', start), key.size());
      path /= std::string(key.substr(start, end - start));
      start = end + 1;
    }
    fs::create_directories(path);
    test::write_file(path / name, text);
  }
  void policy(const std::string& name, const std::string& text) { registry_value(kMachinePoliciesKey, name, text); }

  // Launch at login is represented by this one file: the tests take its existence as the real
  // state and compare the tray item with it.
  [[nodiscard]] fs::path autostart_entry() const {
    return sandbox.config / "autostart" / "com.morrowdesk.installer.desktop";
  }
  // Puts the entry there as if launch at login had been turned on earlier. The content is a bare
  // header, because the tests look only at whether the file exists.
  void make_autostart_entry() const {
    fs::create_directories(autostart_entry().parent_path());
    test::write_file(autostart_entry(), "[Desktop Entry]\n");
  }
  [[nodiscard]] std::string install_log() const { return test::read_file(sandbox.install_log()); }

  HeadlessProcess start(std::vector<std::string> args = {}) const {
    return HeadlessProcess::installer(sandbox, std::move(args));
  }

  // Must come before sandbox, which the constructor builds from dir.path(); members are
  // initialised in this order.
  test::TempDir dir;
  test::HeadlessSandbox sandbox;
};

bool is_install_event_post(const ReceivedRequest& r) {
  return r.method == "POST" && r.target.ends_with("/api/v1/telemetry/install_event");
}

// Telemetry events, without the support contacts that share their endpoint.
std::vector<std::string> telemetry_event_types(const LoopbackHttpServer& server) {
  // The types are in order of arrival, which is not fixed for events sent side by side, so the
  // caller sorts them before comparing.
  std::vector<std::string> types;
  for (const auto& r : server.requests()) {
    if (!is_install_event_post(r)) continue;
    const Json body = Json::parse(r.body);
    // A contact has an event_type too and would be counted as one more event; its "wechat" member,
    // present even when empty, gives it away.
    if (!body.contains("wechat")) types.push_back(body.at("event_type"));
  }
  return types;
}

// Searches depth first and compares an item before its submenu, so with a repeated id the first
// one in menu order is returned. The result is a copy and stays valid when more lines arrive.
std::optional<Json> find_policy_tray_item(const Json& items, std::string_view id) {
  for (const Json& item : items) {
    if (test::text_member(item, "id") == id) return item;
    if (item.contains("items")) {
      if (auto found = find_policy_tray_item(item.at("items"), id)) return found;
    }
  }
  return std::nullopt;
}

// The item as the newest tray line so far shows it.
std::optional<Json> newest_tray_item(const HeadlessProcess& run, std::string_view id) {
  const auto& lines = run.lines();
  // Goes backwards and lets the first tray line it meets decide. If that line lacks the item the
  // result is empty; an older line is not consulted, as it would show a menu that has been
  // replaced.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (test::text_member(*it, "type") == "tray") return find_policy_tray_item(it->at("items"), id);
  }
  return std::nullopt;
}

// The host is checked before the network is touched, so the installation ends as cancelled, with
// the reason in the event, on the page's log and in the log file, and the server sees no request.
TEST(HeadlessPolicies, AHostNotAllowedIsRefusedBeforeAnythingGoesToIt) {
  LoopbackHttpServer server;
  ASSERT_TRUE(server.ok());
  ManagedMachine machine;
  machine.policy("AllowedScriptHosts", "scripts.corp.example\n*.corp.example\n");
  HeadlessProcess run = machine.start({"--start-install", "--script-url=" + server.base() + "/install.ps1"});

  const auto initial = run.wait_for_line(test::is_event("initial-state"), 0, 15s);
  ASSERT_TRUE(initial) << run.transcript();
  // A refused host is not probed, and this must not be shown to the user as a network failure.
  EXPECT_EQ(initial->at("payload").at("network_error"), false);
  const auto cancelled = run.wait_for_line(test::is_event("install-cancelled"), 0, 15s);
  ASSERT_TRUE(cancelled) << run.transcript();
  const std::string text = "The install script address is not allowed on this computer: 127.0.0.1";
  EXPECT_EQ(cancelled->at("payload"), text);
  EXPECT_TRUE(run.wait_for(
      [&](const Json& l) { return test::is_event("install-log")(l) && l.at("payload") == "[error] " + text; }));
  // A refusal is reported without a box. As this waits for something that must not come, the wait
  // is kept short and starts after the refusal has been seen.
  EXPECT_EQ(run.wait_for(test::is_type("dialog"), 0, 200ms), std::nullopt);
  // The service addresses are not pointed at this server here, so any request on it would be a
  // probe or a download.
  EXPECT_TRUE(server.requests().empty()) << "no probe, no download";
  EXPECT_NE(machine.install_log().find("] [error] " + text + "\n"), std::string::npos) << machine.install_log();
  EXPECT_NE(machine.install_log().find(
                "] ==> Machine policies in force: AllowedScriptHosts=scripts.corp.example,*.corp.example\n"),
            std::string::npos)
      << machine.install_log();
  run.close_input();
  EXPECT_EQ(run.wait_exit(10s), 0);
}

// set_up applies one switch to the machine before the program starts; sent says whether events,
// and with them the stored device identity, are then expected.
struct TelemetrySwitchRun {
  const char* name;
  std::function<void(ManagedMachine&)> set_up;
  bool sent;
};

void PrintTo(const TelemetrySwitchRun& c, std::ostream* out) { *out << c.name; }

class HeadlessTelemetrySwitch : public testing::TestWithParam<TelemetrySwitchRun> {};

// The switches stop events, not messages the user sends on purpose: each case runs a failing
// installation and then submits a contact, which must succeed in all of them.
TEST_P(HeadlessTelemetrySwitch, DecidesWhetherEventsLeaveWhileTheSupportContactAlwaysDoes) {
  LoopbackHttpServer server;
  ASSERT_TRUE(server.ok());
  ManagedMachine machine;
  machine.services(server.base());
  GetParam().set_up(machine);
  HeadlessProcess run = machine.start({"--start-install"});
  // The worker's failing installation (no script address): events app_launched,
  // install_started and install_failed when telemetry is on.
  ASSERT_TRUE(run.wait_for(test::is_event("install-error"), 0, 15s)) << run.transcript();
  // Waits until the worker has finished, so that the moments at which it would send its events
  // have passed before the server's requests are examined.
  ASSERT_TRUE(run.wait_for(test::is_event("server-status"), 0, 15s)) << run.transcript();
  run.send_invoke(1, "submit_support_contact", {{"wechat", ""}, {"email", "me@example.com"}});
  const auto contact = run.wait_for_result(1, 30s);
  ASSERT_TRUE(contact) << run.transcript();
  EXPECT_EQ(contact->at("ok"), true);
  if (GetParam().sent) {
    // Three events and the contact. Events are sent without the worker waiting for them, so they
    // may still be on their way when the contact's result is already there.
    ASSERT_TRUE(server.wait_requests(4));
  }
  std::vector<std::string> types = telemetry_event_types(server);
  std::sort(types.begin(), types.end());
  const std::vector<std::string> all{"app_launched", "install_failed", "install_started"};
  EXPECT_EQ(types, GetParam().sent ? all : std::vector<std::string>{});
  // With telemetry off no identity may be created either, not just none sent.
  EXPECT_EQ(fs::exists(machine.dir / "appdata" / "Morrowdesk" / "device_id"), GetParam().sent);
  run.close_input();
  EXPECT_EQ(run.wait_exit(10s), 0);
}

// Three separate ways to turn telemetry off, each sufficient alone. Mind the opposite senses: the
// policy and DO_NOT_TRACK turn it off with "1", the user's Telemetry value with "0".
INSTANTIATE_TEST_SUITE_P(
    Switches, HeadlessTelemetrySwitch,
    testing::Values(
        TelemetrySwitchRun{"on", [](ManagedMachine&) {}, true},
        TelemetrySwitchRun{"machine_policy", [](ManagedMachine& m) { m.policy("DisableTelemetry", "1"); }, false},
        TelemetrySwitchRun{
            "user_switch",
            [](ManagedMachine& m) { m.registry_value("HKEY_CURRENT_USER\\Software\\Morrowdesk", "Telemetry", "0"); },
            false},
        TelemetrySwitchRun{"do_not_track", [](ManagedMachine& m) { m.sandbox.env["DO_NOT_TRACK"] = "1"; }, false}),
    [](const testing::TestParamInfo<TelemetrySwitchRun>& param_info) { return std::string(param_info.param.name); });

// The policy must hold on both ways to the update check, the page's command and the tray item. The
// command returns an error that names the administrator; the click does nothing.
TEST(HeadlessPolicies, TheUpdateCheckTurnedOff) {
  LoopbackHttpServer server;
  ASSERT_TRUE(server.ok());
  ManagedMachine machine;
  machine.services(server.base());
  machine.policy("DisableUpdateCheck", "1");
  machine.policy("DisableTelemetry", "1");  // so that nothing at all reaches the server
  HeadlessProcess run = machine.start();
  ASSERT_TRUE(run.wait_for(test::is_type("ready"))) << run.transcript();
  const auto item = newest_tray_item(run, "check_update");
  ASSERT_TRUE(item) << run.transcript();
  EXPECT_EQ(item->at("enabled"), false);

  const auto result = run.invoke(1, "check_update");
  ASSERT_TRUE(result) << run.transcript();
  EXPECT_EQ(result->at("ok"), false);
  EXPECT_EQ(result->at("error"), "Checking for updates is turned off on this computer by its administrator.");
  // The item is disabled, but the click is sent all the same: the program has to refuse it when
  // handling it and not rely on the menu alone.
  run.send({{"type", "tray_click"}, {"id", "check_update"}});
  // get_policies runs after the click, in order on the same thread: by its answer the
  // click has been handled.
  const auto policies = run.invoke(2, "get_policies");
  ASSERT_TRUE(policies) << run.transcript();
  // The policy files hold text, yet the values come back as the number 1; policies that are not
  // set are left out of the answer.
  EXPECT_EQ(policies->at("value"), Json::parse(R"({"DisableTelemetry":1,"DisableUpdateCheck":1})"));
  EXPECT_EQ(run.wait_for(test::is_type("dialog"), 0, 200ms), std::nullopt);
  EXPECT_TRUE(server.requests().empty());
  run.close_input();
  EXPECT_EQ(run.wait_exit(10s), 0);
}

// The policy works at the start, by deleting an entry that already exists, and afterwards, by
// refusing the page's command and the tray click that would create it again.
TEST(HeadlessPolicies, LaunchAtLoginForbiddenRemovesTheEntryAndKeepsItAway) {
  ManagedMachine machine;
  machine.policy("LaunchAtLogin", "0");
  machine.make_autostart_entry();
  HeadlessProcess run = machine.start();
  // Removed by the start-up worker before it tells the page anything.
  ASSERT_TRUE(run.wait_for(test::is_event("initial-state"), 0, 15s)) << run.transcript();
  EXPECT_FALSE(fs::exists(machine.autostart_entry()));

  const auto enabled = run.invoke(1, "shell.enable_autostart");
  ASSERT_TRUE(enabled) << run.transcript();
  EXPECT_EQ(enabled->at("ok"), false);
  EXPECT_EQ(enabled->at("error"), "Launch at login is turned off on this computer by its administrator.");
  run.send({{"type", "tray_click"}, {"id", "autostart_toggle"}});
  // Serves as a marker as in the update test: once it is answered the click before it has been
  // handled, so the missing file below is a result and not a matter of timing.
  ASSERT_TRUE(run.invoke(2, "get_policies"));
  EXPECT_FALSE(fs::exists(machine.autostart_entry()));
  const auto item = newest_tray_item(run, "autostart_toggle");
  ASSERT_TRUE(item) << run.transcript();
  // Disabled and unchecked together: the item shows the state the policy forces and offers no way
  // to change it.
  EXPECT_EQ(item->at("enabled"), false);
  EXPECT_EQ(item->at("checked"), false);
  run.close_input();
  EXPECT_EQ(run.wait_exit(10s), 0);
  EXPECT_NE(machine.install_log().find("] ==> Launch at login removed: a machine policy turns it off\n"),
            std::string::npos)
      << machine.install_log();
}

// The counterpart with the value "1": the toggle would normally remove the entry, but here it must
// survive the click.
TEST(HeadlessPolicies, LaunchAtLoginRequiredCannotBeTurnedOff) {
  ManagedMachine machine;
  machine.policy("LaunchAtLogin", "1");
  // The entry exists from the beginning, so the check after the click is about its not being
  // removed; whether the program would create a missing one is not tested here.
  machine.make_autostart_entry();
  HeadlessProcess run = machine.start();
  ASSERT_TRUE(run.wait_for(test::is_type("ready"))) << run.transcript();
  run.send({{"type", "tray_click"}, {"id", "autostart_toggle"}});
  ASSERT_TRUE(run.invoke(1, "get_policies"));
  EXPECT_TRUE(fs::exists(machine.autostart_entry()));
  const auto item = newest_tray_item(run, "autostart_toggle");
  ASSERT_TRUE(item) << run.transcript();
  EXPECT_EQ(item->at("enabled"), false);
  // Checked but disabled, which tells the user that launch at login is on and cannot be changed.
  EXPECT_EQ(item->at("checked"), true);
  run.close_input();
  EXPECT_EQ(run.wait_exit(10s), 0);
}

}  // namespace
}  // namespace md
