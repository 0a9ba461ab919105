// The machine policies an administrator sets under HKEY_LOCAL_MACHINE, the user's own
// telemetry switch, and what the program does with them.
#include "core/model/machine_policies.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/app/app.hpp"
#include "core/context/launch_at_login.hpp"
#include "core/context/policies.hpp"
#include "core/server/tray_rebuild.hpp"
#include "core/telemetry/device_identity.hpp"
#include "core/telemetry/telemetry.hpp"
#include "core/tray/tray_actions.hpp"
#include "core/util/paths.hpp"
#include "support/case_name.hpp"
#include "support/test_app.hpp"

namespace md {
namespace {

using testing::HasSubstr;

// Counts matches that do not overlap: the search resumes after the whole match, so "aa" is found
// twice in "aaaa". The part must not be empty, because the search would then stay at the same
// position and never end.
std::size_t occurrences(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// Values are stored as text, numbers included, so a case can also hold something that is no
// number. Call it before the code that reads the policies.
void set_machine_policy(test::TestApp& t, std::string_view name, std::string_view text) {
  t.registry.put(Hive::LocalMachine, kPoliciesKey, name, text);
}

// One registry value and what the reader must make of it. A malformed value is expected to give
// both a null member and a problem line, never one without the other.
struct ReadingCase {
  const char* name;
  const char* value_name;
  const char* stored;
  Json configured;  // the member the value gives, null when not configured
  bool malformed;   // said so in a problem line
};

// GoogleTest finds this overload by argument lookup and prints the case name in failures instead
// of the raw bytes of the struct.
void PrintTo(const ReadingCase& c, std::ostream* out) { *out << c.name; }

class PolicyValues : public testing::TestWithParam<ReadingCase> {};

// Each case starts from a fresh TestApp with a single policy value, so the number of problem lines
// can be checked exactly: one when the value is malformed, none otherwise.
TEST_P(PolicyValues, AreReadOrCountAsNotConfigured) {
  const ReadingCase& c = GetParam();
  test::TestApp t;
  set_machine_policy(t, c.value_name, c.stored);
  const PolicyReading reading = read_machine_policies(t.registry);
  // A null expectation means the member must be absent altogether; a member present with a null
  // value would fail here.
  if (c.configured.is_null()) {
    EXPECT_FALSE(reading.configured.contains(c.value_name)) << reading.configured.dump();
  } else {
    EXPECT_EQ(reading.configured.at(c.value_name), c.configured);
  }
  // An assertion rather than an expectation, because problems[0] is read below and must exist by
  // then.
  ASSERT_EQ(reading.problems.size(), c.malformed ? 1U : 0U) << testing::PrintToString(reading.problems);
  if (c.malformed) {
    EXPECT_THAT(reading.problems[0], testing::StartsWith(std::string(c.value_name) + ": "));
  }
}

// The numeric policies take only 0 and 1, and 0 counts as configured. Hosts are split at line
// breaks, trimmed and lowercased, and blank lines are skipped: "Scripts.Corp.Example\n
// *.cdn.example \n" gives two entries. One bad line discards the whole list, so "a.example" is
// dropped together with the address after it. A wildcard is accepted only as a leading "*." label,
// and an empty list is malformed rather than a list that allows nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, PolicyValues,
    testing::Values(
        ReadingCase{"telemetry_off", "DisableTelemetry", "1", 1, false},
        ReadingCase{"telemetry_zero", "DisableTelemetry", "0", 0, false},
        ReadingCase{"telemetry_two", "DisableTelemetry", "2", nullptr, true},
        ReadingCase{"telemetry_word", "DisableTelemetry", "yes", nullptr, true},
        ReadingCase{"update_off", "DisableUpdateCheck", "1", 1, false},
        ReadingCase{"login_never", "LaunchAtLogin", "0", 0, false},
        ReadingCase{"login_always", "LaunchAtLogin", "1", 1, false},
        ReadingCase{"login_huge", "LaunchAtLogin", "4294967295", nullptr, true},
        ReadingCase{"hosts", "AllowedScriptHosts", "Scripts.Corp.Example\n *.cdn.example \n",
                    Json::array({"scripts.corp.example", "*.cdn.example"}), false},
        ReadingCase{"hosts_blank_lines", "AllowedScriptHosts", "\na.example\n\n", Json::array({"a.example"}), false},
        ReadingCase{"hosts_one_address", "AllowedScriptHosts", "a.example\nhttps://b.example/", nullptr, true},
        ReadingCase{"hosts_bare_wildcard", "AllowedScriptHosts", "*", nullptr, true},
        ReadingCase{"hosts_inner_wildcard", "AllowedScriptHosts", "a.*.example", nullptr, true},
        ReadingCase{"hosts_empty", "AllowedScriptHosts", "", nullptr, true},
        ReadingCase{"script_url", "ScriptUrl", "https://scripts.corp.example/install.ps1",
                    "https://scripts.corp.example/install.ps1", false},
        ReadingCase{"script_url_path", "ScriptUrl", "\\\\server\\share\\install.ps1", nullptr, true}),
    test::CaseName());

// A value that does not exist is silent, unlike an empty one: AllowedScriptHosts set to "" gives a
// problem line, while no value at all gives none.
TEST(MachinePolicies, NoKeyNoPolicyAndNoProblem) {
  test::TestApp t;
  const PolicyReading reading = read_machine_policies(t.registry);
  EXPECT_TRUE(reading.configured.empty());
  EXPECT_TRUE(reading.problems.empty());
  EXPECT_FALSE(reading.policies.telemetry_off);
  EXPECT_FALSE(reading.policies.launch_at_login);
  EXPECT_FALSE(reading.policies.allowed_script_hosts);
}

// The policies are read four times, once before the log is open and three times after. The early
// read must not mark the lines as already written, and the later ones must not repeat them.
// LaunchAtLogin is 7, so it appears in its own problem line and not among the policies in force.
TEST(MachinePolicies, AreLoggedOnceTheLogIsOpenAndEachLineOnce) {
  test::TestApp t;
  set_machine_policy(t, "DisableTelemetry", "1");
  set_machine_policy(t, "LaunchAtLogin", "7");
  (void)read_policies(t.app);  // before the log is open: nothing is lost for later
  t.app.install_log.open();
  for (int i = 0; i < 3; ++i) (void)read_policies(t.app);
  const std::string log = t.files.content(t.app.install_log.path());
  EXPECT_EQ(occurrences(log, "] ==> Machine policies in force: DisableTelemetry=1\n"), 1U) << log;
  EXPECT_EQ(occurrences(log, "] ==> Machine policy LaunchAtLogin: 7 is neither 0 nor 1; it counts as not configured\n"),
            1U)
      << log;
}

// The set-up function changes the registry or the environment of a fresh TestApp, and runs before
// anything asks whether telemetry is allowed.
struct TelemetrySwitchCase {
  const char* name;
  std::function<void(test::TestApp&)> set_up;
  bool allowed;
};

void PrintTo(const TelemetrySwitchCase& c, std::ostream* out) { *out << c.name; }

class TelemetrySwitches : public testing::TestWithParam<TelemetrySwitchCase> {};

// Turned off, no event leaves and no identity file is made; the support contact, which the
// user sends deliberately, still gets an identity, for this process only.
TEST_P(TelemetrySwitches, DecideWhetherEventsAndTheIdentityFileExist) {
  test::TestApp t;
  t.environment.appdata = "/appdata";
  GetParam().set_up(t);
  EXPECT_EQ(telemetry_allowed(t.app), GetParam().allowed);
  report_app_launched(t.app);
  report_install_failed(t.app);
  // Joined before the requests are looked at, so that work still running on another thread cannot
  // make the list seem empty.
  t.app.workers.join_all();
  EXPECT_EQ(t.http.requests().empty(), !GetParam().allowed);
  // Where the identity file goes, with this system's separators.
  const std::string id_file = join_path(device_id_folder(t.environment), kDeviceIdFileName);
  // Checked before device_id is called, so a file found here with telemetry off could only come
  // from the two reports. With telemetry on this line holds either way.
  EXPECT_FALSE(t.files.exists(id_file) && !GetParam().allowed);
  EXPECT_TRUE(device_id(t.app).starts_with("inst-"));
  // By now device_id has run in both cases and has returned an identity, but it may leave a file
  // behind only when telemetry is allowed.
  EXPECT_EQ(t.files.exists(id_file), GetParam().allowed);
}

// The two accounts differ only in the last part of the SID, which is enough to give each its own
// hive under HKEY_USERS.
const Account kElevatingAdmin{.name = "PC\\admin", .sid = "S-1-5-21-1-2-3-500"};
const Account kDesktopUser{.name = "PC\\ada", .sid = "S-1-5-21-1-2-3-1001"};

// Any one of the policy, the user's switch and DO_NOT_TRACK is enough to turn telemetry off. The
// value counts, not its mere presence: DisableTelemetry=0 and DO_NOT_TRACK=0 leave it on, while
// the user's switch works the other way round, with 0 for off.
INSTANTIATE_TEST_SUITE_P(
    Cases, TelemetrySwitches,
    testing::Values(TelemetrySwitchCase{"nothing_set", [](test::TestApp&) {}, true},
                    TelemetrySwitchCase{
                        "policy", [](test::TestApp& app) { set_machine_policy(app, "DisableTelemetry", "1"); }, false},
                    TelemetrySwitchCase{"policy_zero",
                                        [](test::TestApp& app) { set_machine_policy(app, "DisableTelemetry", "0"); },
                                        true},
                    TelemetrySwitchCase{"user_switch",
                                        [](test::TestApp& app) {
                                          app.registry.put(Hive::CurrentUser, "Software\\Morrowdesk", "Telemetry", "0");
                                        },
                                        false},
                    TelemetrySwitchCase{"user_switch_on",
                                        [](test::TestApp& app) {
                                          app.registry.put(Hive::CurrentUser, "Software\\Morrowdesk", "Telemetry", "1");
                                        },
                                        true},
                    TelemetrySwitchCase{"do_not_track",
                                        [](test::TestApp& app) { app.environment.vars["DO_NOT_TRACK"] = "1"; }, false},
                    TelemetrySwitchCase{"do_not_track_zero",
                                        [](test::TestApp& app) { app.environment.vars["DO_NOT_TRACK"] = "0"; }, true}),
    test::CaseName());

// Elevated as another account, the program's HKEY_CURRENT_USER is not the desktop user's:
// the switch is read from that user's hive.
TEST(TelemetrySwitch, IsTheDesktopUsersEvenWhenTheProgramRunsAsAnotherAccount) {
  test::TestApp t{{.args = {},
                   .temp_dir = "/t",
                   .processes = nullptr,
                   .program_account = kElevatingAdmin,
                   .desktop_account = kDesktopUser}};
  // The two hives hold opposite values, so reading the program's own HKEY_CURRENT_USER would
  // answer true and fail the test.
  t.registry.put(Hive::CurrentUser, "Software\\Morrowdesk", "Telemetry", "1");
  t.registry.put(Hive::Users, std::string(kDesktopUser.sid) + "\\Software\\Morrowdesk", "Telemetry", "0");
  EXPECT_FALSE(telemetry_allowed(t.app));
}

struct LoginCase {
  const char* name;
  const char* policy;  // nullptr: not configured
  bool was_enabled;
  bool enabled_after_start;
  bool enable_ok;
  bool disable_ok;
  bool toggle_enabled;  // the tray item
};

void PrintTo(const LoginCase& c, std::ostream* out) { *out << c.name; }

class LaunchAtLoginPolicy : public testing::TestWithParam<LoginCase> {};

// The order matters: the state after the start is compared first, because the enable and disable
// calls that follow may change it. The tray is rebuilt last, and only whether its item can be
// clicked is checked, not whether it is ticked.
TEST_P(LaunchAtLoginPolicy, DecidesWhatTheUserCanChange) {
  const LoginCase& c = GetParam();
  test::TestApp t;
  if (c.policy != nullptr) set_machine_policy(t, "LaunchAtLogin", c.policy);
  t.autostart.enabled = c.was_enabled;
  t.app.install_log.open();
  apply_launch_at_login_policy(t.app);
  EXPECT_EQ(t.autostart.enabled.load(), c.enabled_after_start);
  EXPECT_EQ(enable_launch_at_login(t.app).ok(), c.enable_ok);
  EXPECT_EQ(disable_launch_at_login(t.app).ok(), c.disable_ok);
  rebuild_tray(t.app);
  const TrayMenu shown = t.shell.last_menu().value();
  const TrayItem* toggle = test::find_item(shown, "autostart_toggle");
  ASSERT_NE(toggle, nullptr);
  EXPECT_EQ(toggle->enabled, c.toggle_enabled);
}

// Policy 0 removes an existing entry at the start and refuses enabling, but still lets the user
// disable. Policy 1 refuses disabling, yet does not switch the entry on at the start: it was off
// and stays off until it is enabled. Both lock the tray item. The value 2 is malformed and behaves
// like no policy.
INSTANTIATE_TEST_SUITE_P(Cases, LaunchAtLoginPolicy,
                         testing::Values(LoginCase{"not_configured", nullptr, true, true, true, true, true},
                                         LoginCase{"never_removes", "0", true, false, false, true, false},
                                         LoginCase{"always", "1", false, false, true, false, false},
                                         LoginCase{"malformed", "2", true, true, true, true, true}),
                         test::CaseName());

// Both ways to start a check are tried, the command and the tray click. The command answers with
// an error, while the click does nothing visible: no request and no dialog.
TEST(UpdateCheckPolicy, TurnsOffTheCommandAndTheTrayItem) {
  test::TestApp t;
  set_machine_policy(t, "DisableUpdateCheck", "1");
  const CommandResult r = t.invoke("check_update");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Checking for updates is turned off on this computer by its administrator.");
  // The refusal must not leave the checking flag set, as if a check were still under way.
  EXPECT_FALSE(t.app.state.update_checking.load());
  handle_tray_click(t.app, "check_update");
  t.app.workers.join_all();
  EXPECT_TRUE(t.http.requests().empty());
  EXPECT_TRUE(t.shell.dialogs().empty());
  rebuild_tray(t.app);
  const TrayMenu menu = t.shell.last_menu().value();
  const TrayItem* item = test::find_item(menu, "check_update");
  ASSERT_NE(item, nullptr);
  EXPECT_FALSE(item->enabled);
}

// The policies are read again for each call, so values set after the first answer show up in the
// second. The malformed DisableUpdateCheck is left out of the answer instead of failing it.
TEST(GetPolicies, AnswersTheConfiguredOnes) {
  test::TestApp t;
  EXPECT_EQ(t.invoke("get_policies").value, Json::object());
  set_machine_policy(t, "LaunchAtLogin", "1");
  set_machine_policy(t, "AllowedScriptHosts", "a.example");
  set_machine_policy(t, "DisableUpdateCheck", "x");
  EXPECT_EQ(t.invoke("get_policies").value, Json::parse(R"({"LaunchAtLogin":1,"AllowedScriptHosts":["a.example"]})"));
}

}  // namespace
}  // namespace md
