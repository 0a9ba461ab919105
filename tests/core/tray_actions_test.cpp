/*
 * Sends menu item ids to the tray click handler and checks what reaches the recording shell:
 * window actions, events for the page, opened addresses, dialogs and rebuilt menus. The handler
 * works on the app inside TrayFixture, so a test prepares the state, language or autostart
 * registration first and reads the recordings afterwards. Ids arrive with or without the "app_"
 * prefix, and an id that is not known must leave no trace.
 */
#include "core/tray/tray_actions.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/case_name.hpp"
#include "support/fake_wsl.hpp"
#include "support/test_app.hpp"

namespace md {
namespace {

using test::find_item;

// The order of the members matters: t takes the address of processes, and wsl is built on t.tcp.
// The script can therefore be set only in the constructor's body, when all three exist.
struct TrayFixture {
  TrayFixture() : t({.args = {}, .temp_dir = "/tmp-test", .processes = &processes}) {
    processes.set_script(wsl.script());
    t.shell.create_tray();
  }

  std::vector<std::string> event_names() const {
    std::vector<std::string> out;
    for (const auto& e : t.shell.events()) out.push_back(e.name);
    return out;
  }

  test::FakeProcesses processes;
  test::TestApp t;
  test::FakeWsl wsl{t.tcp};
};

// Compared as a whole list, so the order counts as well: a minimised window is restored before it
// is shown and focused.
const std::vector<WindowAction> kForward = {WindowAction::Unminimize, WindowAction::Show, WindowAction::Focus};

TEST(TrayClick, ShowBringsTheWindowForwardThenAsksForTheDashboard) {
  TrayFixture f;
  handle_tray_click(f.t.app, "show_window");
  EXPECT_EQ(f.t.shell.window_actions(), kForward);
  ASSERT_EQ(f.event_names(), std::vector<std::string>{"show-dashboard"});
  EXPECT_TRUE(f.t.shell.events()[0].payload.is_null());
}

// The log is shown inside the window, so without a main window the click sends no event either.
TEST(TrayClick, ShowLogNeedsTheWindow) {
  TrayFixture f;
  handle_tray_click(f.t.app, "show_log");
  EXPECT_EQ(f.t.shell.window_actions(), kForward);
  ASSERT_EQ(f.event_names(), std::vector<std::string>{"show-log"});
  EXPECT_TRUE(f.t.shell.events()[0].payload.is_null());

  TrayFixture without;
  without.t.shell.set_main_window(false);
  handle_tray_click(without.t.app, "show_log");
  EXPECT_TRUE(without.t.shell.window_actions().empty());
  EXPECT_TRUE(without.t.shell.events().empty());
}

// The first click comes before server_up() and opens nothing. The second carries the prefix and
// does the same job as plain "open", so the list ends with one address and not two.
TEST(TrayClick, OpenGoesToTheServersPortOnlyWhileItRuns) {
  TrayFixture f;
  handle_tray_click(f.t.app, "open");
  EXPECT_TRUE(f.t.shell.opened_urls().empty());
  f.wsl.server_up();
  handle_tray_click(f.t.app, "app_open");
  EXPECT_EQ(f.t.shell.opened_urls(), std::vector<std::string>{"http://127.0.0.1:7070"});
}

struct AboutCase {
  const char* language;
  const char* title;
  const char* message;
};

void PrintTo(const AboutCase& c, std::ostream* out) { *out << c.language; }

class TrayAbout : public testing::TestWithParam<AboutCase> {};

// The language is read at the time of the click. The dialog must not be waited for, or the handler
// would be held until the user closes it.
TEST_P(TrayAbout, ShowsTheVersionWithoutWaiting) {
  TrayFixture f;
  f.t.app.state.language.write(GetParam().language);
  handle_tray_click(f.t.app, "about");
  const auto dialogs = f.t.shell.dialogs();
  ASSERT_EQ(dialogs.size(), 1U);
  EXPECT_EQ(dialogs[0].kind, DialogKind::Info);
  EXPECT_FALSE(dialogs[0].waited);
  EXPECT_EQ(dialogs[0].title, GetParam().title);
  EXPECT_EQ(dialogs[0].message, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Languages, TrayAbout,
                         testing::Values(AboutCase{"en", "About Morrowdesk", "Version: 0.3.12"},
                                         AboutCase{"zh", "关于 Morrowdesk", "版本: 0.3.12"}));

// fail_query makes the question whether autostart is on fail, while enabled still holds the true
// registration.
struct ToggleCase {
  const char* name;
  bool enabled;
  bool fail_query;
  bool enabled_after;
  int enable_calls;
  int disable_calls;
};

// The row's name is what identifies it in a failure message.
void PrintTo(const ToggleCase& c, std::ostream* out) { *out << c.name; }

class TrayAutostartToggle : public testing::TestWithParam<ToggleCase> {};

TEST_P(TrayAutostartToggle, FlipsTheRegistrationAndShowsIt) {
  const ToggleCase& c = GetParam();
  TrayFixture f;
  f.t.autostart.enabled = c.enabled;
  f.t.autostart.fail_query = c.fail_query;
  handle_tray_click(f.t.app, "autostart_toggle");
  EXPECT_EQ(f.t.autostart.enabled, c.enabled_after);
  EXPECT_EQ(f.t.autostart.enable_calls, c.enable_calls);
  EXPECT_EQ(f.t.autostart.disable_calls, c.disable_calls);
  f.t.autostart.fail_query = false;
  ASSERT_TRUE(f.t.shell.last_menu());
  // The menu was rebuilt during the click, while the question could still fail. In the third row
  // the registration ends up on, but the mark is off: true && !true is false.
  EXPECT_EQ(find_item(*f.t.shell.last_menu(), "autostart_toggle")->checked, c.enabled_after && !c.fail_query);
}

// A failed question counts as "off", so the third row enables once more although the registration
// is already on, and nothing is disabled.
INSTANTIATE_TEST_SUITE_P(Cases, TrayAutostartToggle,
                         testing::Values(ToggleCase{"on_to_off", true, false, false, 0, 1},
                                         ToggleCase{"off_to_on", false, false, true, 1, 0},
                                         ToggleCase{"failed_question_enables", true, true, true, 1, 0}),
                         test::CaseName());

// One click changes the stored language, sends the code to the page and rebuilds the menu, whose
// texts follow at once. The second click uses the prefixed id.
TEST(TrayClick, LanguageItemsSwitchTheTextsAndTellThePage) {
  TrayFixture f;
  handle_tray_click(f.t.app, "lang_zh");
  EXPECT_EQ(f.t.app.state.current_language(), "zh");
  ASSERT_EQ(f.event_names(), std::vector<std::string>{"set-lang"});
  EXPECT_EQ(f.t.shell.events()[0].payload, "zh");
  ASSERT_TRUE(f.t.shell.last_menu());
  EXPECT_EQ(find_item(*f.t.shell.last_menu(), "quit")->text, "退出");
  handle_tray_click(f.t.app, "app_lang_en");
  EXPECT_EQ(f.t.shell.events().back().payload, "en");
  EXPECT_EQ(find_item(*f.t.shell.last_menu(), "quit")->text, "Quit");
}

TEST(TrayClick, UnknownIdsDoNothing) {
  TrayFixture f;
  // "app_" leaves an empty id after the prefix is removed. The others show that ids are compared
  // whole, with case and blanks: "show" is not short for "show_window", and "about " is not
  // trimmed.
  for (const char* id : {"", "app_", "Quit", "quit_", "show", "about "}) handle_tray_click(f.t.app, id);
  EXPECT_TRUE(f.t.shell.events().empty());
  EXPECT_TRUE(f.t.shell.window_actions().empty());
  EXPECT_TRUE(f.t.shell.dialogs().empty());
  EXPECT_TRUE(f.t.shell.exit_requests().empty());
  // Not even a rebuild may happen, and creating the tray in the fixture does not record a menu by
  // itself.
  EXPECT_TRUE(f.t.shell.menus().empty());
}

}  // namespace
}  // namespace md
