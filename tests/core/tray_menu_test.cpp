/*
 * Checks the tray menu at three levels. build_tray_menu turns a plain TrayInputs value into a tree
 * of items, which is compared whole for two layouts and item by item for the other states.
 * tray_menu_to_json and strip_tray_prefix are tested as text functions of their own. The last
 * tests call rebuild_tray, which collects the inputs from the app's state and the autostart
 * registration and hands the built menu to the shell.
 */
#include "core/model/tray_menu.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/server/tray_rebuild.hpp"
#include "core/tray/tray_actions.hpp"
#include "shell/headless/tray_json.hpp"
#include "support/case_name.hpp"
#include "support/recording_shell.hpp"
#include "support/test_app.hpp"

namespace md {

// Shows a menu as JSON when a comparison fails. It stands in md itself because GoogleTest finds it
// through the namespace of TrayMenu, and that lookup does not see into the unnamed namespace
// below.
void PrintTo(const TrayMenu& menu, std::ostream* os) { *os << tray_menu_to_json(menu).dump(); }

namespace {

using test::find_item;

// An empty `checked` makes a plain item, which is different from an item that is unchecked.
TrayItem item(std::string id, std::string text, bool enabled) {
  return TrayItem{.id = std::move(id), .text = std::move(text), .enabled = enabled, .checked = {}, .children = {}};
}
// Here `checked` holds a value even when it is false, so the item counts as one that can carry a
// mark.
TrayItem check(std::string id, std::string text, bool enabled, bool checked) {
  return TrayItem{.id = std::move(id), .text = std::move(text), .enabled = enabled, .checked = checked, .children = {}};
}
// A submenu has no id, because it only opens and is not itself a command; it is enabled in every
// state tested here.
TrayItem sub(std::string text, std::vector<TrayItem> children) {
  return TrayItem{.id = {}, .text = std::move(text), .enabled = true, .checked = {}, .children = std::move(children)};
}

// The default inputs describe an idle app with a stopped server, in English, without autostart.
// The comparison covers order, texts and nesting, so a new item has to be added here and in the
// Chinese layout.
TEST(TrayMenu, WholeLayoutInEnglish) {
  const TrayMenu expected{{
      item("show_window", "Show", true),
      item("open", "Open in Browser", false),
      item("start", "Start", true),
      item("stop", "Stop", false),
      sub("Settings",
          {check("autostart_toggle", "Launch at Startup", true, false),
           sub("Language", {check("lang_en", "English", true, true), check("lang_zh", "中文", true, false)})}),
      sub("Help", {item("about", "About", true), item("check_update", "Check for Updates", true),
                   item("show_log", "Show Log", true), item("uninstall", "Uninstall", true)}),
      item("quit", "Quit", true),
  }};
  EXPECT_EQ(build_tray_menu(TrayInputs{}), expected);
}

// "English" and "中文" stay as they are in both layouts, so a user can find the own language in a
// menu that is set to the wrong one. The running server also turns open, start and stop round
// compared with the layout above.
TEST(TrayMenu, WholeLayoutInChineseKeepsTheLanguageNames) {
  const TrayMenu expected{{
      item("show_window", "显示窗口", true),
      item("open", "在浏览器中打开", true),
      item("start", "启动服务", false),
      item("stop", "停止服务", true),
      sub("设置", {check("autostart_toggle", "开机自启", true, true),
                   sub("语言", {check("lang_en", "English", true, false), check("lang_zh", "中文", true, true)})}),
      sub("帮助", {item("about", "关于", true), item("check_update", "检查更新", true),
                   item("show_log", "显示日志", true), item("uninstall", "卸载", true)}),
      item("quit", "退出", true),
  }};
  EXPECT_EQ(build_tray_menu(TrayInputs{.running = true, .language = "zh", .autostart_enabled = true}), expected);
}

// The items whose state depends on the inputs.
struct Expected {
  // The rows below fill these fields by position, so a changed order would move values between the
  // booleans without an error from the compiler.
  bool open;
  std::string start_text;
  bool start;
  std::string stop_text;
  bool stop;
  bool autostart_enabled;
  bool autostart_checked;
  std::string check_update_text;
  bool check_update;
};

// The inputs name just the fields that differ from the default, so each row shows what causes its
// result.
struct MenuCase {
  const char* name;
  TrayInputs in;
  Expected out;
};

void PrintTo(const MenuCase& c, std::ostream* out) { *out << c.name; }

class TrayMenuStates : public testing::TestWithParam<MenuCase> {};

TEST_P(TrayMenuStates, Build) {
  const TrayMenu menu = build_tray_menu(GetParam().in);
  const Expected& e = GetParam().out;
  const auto at = [&](const char* id) -> const TrayItem& {
    const TrayItem* found = find_item(menu, id);
    // Throwing ends the test with the missing id in the message, where following a null pointer
    // would end the whole program.
    if (found == nullptr) throw std::runtime_error(std::string("no item ") + id);
    return *found;
  };
  EXPECT_EQ(at("open").enabled, e.open);
  EXPECT_EQ(at("start").text, e.start_text);
  EXPECT_EQ(at("start").enabled, e.start);
  EXPECT_EQ(at("stop").text, e.stop_text);
  EXPECT_EQ(at("stop").enabled, e.stop);
  EXPECT_EQ(at("autostart_toggle").enabled, e.autostart_enabled);
  EXPECT_EQ(at("autostart_toggle").checked, e.autostart_checked);
  EXPECT_EQ(at("check_update").text, e.check_update_text);
  EXPECT_EQ(at("check_update").enabled, e.check_update);
  // These stay enabled in every row, so the user can still reach the window, the log, the
  // uninstaller and the exit while the server is busy.
  for (const char* always : {"show_window", "lang_en", "lang_zh", "about", "show_log", "uninstall", "quit"}) {
    EXPECT_TRUE(at(always).enabled) << always;
  }
}

// Start needs a stopped server, no action in progress, no pending reboot and neither of the two
// page phases. An action in progress also disables stop, open and the autostart item, even with
// the server running, and changes the text of the item concerned. In autostart_checked_but_busy
// the item is disabled but keeps its mark. A running update check touches the check_update item
// and nothing else.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrayMenuStates,
    testing::Values(
        MenuCase{"running_idle",
                 {.running = true},
                 {true, "Start", false, "Stop", true, true, false, "Check for Updates", true}},
        MenuCase{"stopped_idle", {}, {false, "Start", true, "Stop", false, true, false, "Check for Updates", true}},
        MenuCase{"cmd_input_phase",
                 {.ui_phase_cmd_input = true},
                 {false, "Start", false, "Stop", false, true, false, "Check for Updates", true}},
        MenuCase{"error_phase",
                 {.ui_phase_error = true},
                 {false, "Start", false, "Stop", false, true, false, "Check for Updates", true}},
        MenuCase{"reboot_pending",
                 {.reboot_pending = true},
                 {false, "Start", false, "Stop", false, true, false, "Check for Updates", true}},
        MenuCase{"starting",
                 {.server_action = ServerAction::Starting},
                 {false, "Starting...", false, "Stop", false, false, false, "Check for Updates", true}},
        MenuCase{"starting_while_running",
                 {.running = true, .server_action = ServerAction::Starting},
                 {false, "Starting...", false, "Stop", false, false, false, "Check for Updates", true}},
        MenuCase{"stopping",
                 {.running = true, .server_action = ServerAction::Stopping},
                 {false, "Start", false, "Stopping...", false, false, false, "Check for Updates", true}},
        MenuCase{"update_checking",
                 {.update_checking = true},
                 {false, "Start", true, "Stop", false, true, false, "Checking...", false}},
        MenuCase{"autostart_checked",
                 {.autostart_enabled = true},
                 {false, "Start", true, "Stop", false, true, true, "Check for Updates", true}},
        MenuCase{"autostart_checked_but_busy",
                 {.server_action = ServerAction::Stopping, .autostart_enabled = true},
                 {false, "Start", false, "Stopping...", false, false, true, "Check for Updates", true}},
        MenuCase{"chinese_starting_and_checking",
                 {.server_action = ServerAction::Starting, .update_checking = true, .language = "zh"},
                 {false, "启动中...", false, "停止服务", false, false, false, "检查中...", false}},
        MenuCase{"chinese_stopping",
                 {.running = true, .server_action = ServerAction::Stopping, .language = "zh"},
                 {false, "启动服务", false, "停止中...", false, false, false, "检查更新", true}},
        MenuCase{"upper_case_code_is_english",
                 {.language = "ZH"},
                 {false, "Start", true, "Stop", false, true, false, "Check for Updates", true}}),
    test::CaseName());

// Just the exact code "zh" selects Chinese. An empty code, another case, a regional code such as
// "zh-CN" and an unknown language all give English, and the mark agrees with the texts.
TEST(TrayMenu, LanguageChecksFollowTheCode) {
  for (const char* code : {"en", "", "ZH", "zh-CN", "fr"}) {
    const TrayMenu menu = build_tray_menu(TrayInputs{.language = code});
    EXPECT_EQ(find_item(menu, "lang_en")->checked, true) << code;
    EXPECT_EQ(find_item(menu, "lang_zh")->checked, false) << code;
    EXPECT_EQ(find_item(menu, "quit")->text, "Quit") << code;
  }
}

// The text is compared character by character, so the order of the keys counts. A plain item has
// no "checked" key, and a submenu has "items" but no "id".
TEST(TrayMenuJson, ItemsSubmenusAndCheckMarks) {
  const TrayMenu menu{{item("a", "A", false), sub("S", {check("c", "C", true, true)})}};
  EXPECT_EQ(tray_menu_to_json(menu).dump(),
            R"([{"id":"a","text":"A","enabled":false},)"
            R"({"text":"S","enabled":true,"items":[{"id":"c","text":"C","enabled":true,"checked":true}]}])");
}

struct PrefixCase {
  const char* raw;
  const char* stripped;
};

void PrintTo(const PrefixCase& c, std::ostream* out) { *out << c.raw; }

class TrayPrefix : public testing::TestWithParam<PrefixCase> {};

// The prefix is removed again and again until the text no longer starts with it: "app_app_quit"
// becomes "app_quit" and then "quit".
TEST_P(TrayPrefix, EveryLeadingAppPrefixIsRemoved) {
  EXPECT_EQ(strip_tray_prefix(GetParam().raw), GetParam().stripped);
}

// An id made of prefixes alone ends up empty. The match respects case and looks at the start of
// the text, so "apP_quit", "ap_quit" and "quit_app_" stay whole.
INSTANTIATE_TEST_SUITE_P(Cases, TrayPrefix,
                         testing::Values(PrefixCase{"quit", "quit"}, PrefixCase{"app_quit", "quit"},
                                         PrefixCase{"app_app_quit", "quit"}, PrefixCase{"app_", ""},
                                         PrefixCase{"app_app_", ""}, PrefixCase{"apP_quit", "apP_quit"},
                                         PrefixCase{"quit_app_", "quit_app_"}, PrefixCase{"ap_quit", "ap_quit"},
                                         PrefixCase{"app_show_window", "show_window"}));

// --- the rebuild reads the application's state -------------------------------------------------

TEST(TrayRebuild, ReadsTheStateAndTheLaunchAtLoginRegistration) {
  // Each input is set to something other than its default, so a value that the rebuild failed to
  // pass on would change the menu. `running` is left out on both sides and stays false.
  test::TestApp t;
  t.app.state.language.write("zh");
  t.app.state.update_checking = true;
  t.app.state.server_action.store(ServerAction::Starting);
  t.autostart.enabled = true;
  rebuild_tray(t.app);
  // One rebuild must give the shell exactly one menu.
  ASSERT_EQ(t.shell.menus().size(), 1U);
  EXPECT_EQ(t.shell.menus()[0], build_tray_menu(TrayInputs{.server_action = ServerAction::Starting,
                                                           .update_checking = true,
                                                           .language = "zh",
                                                           .autostart_enabled = true}));
}

// The registration is on, but the failed question hides that, and the menu is still built and
// shown.
TEST(TrayRebuild, FailedLaunchAtLoginQueryShowsUnchecked) {
  test::TestApp t;
  t.autostart.enabled = true;
  t.autostart.fail_query = true;
  rebuild_tray(t.app);
  ASSERT_TRUE(t.shell.last_menu());
  // Comparing with false also demands that the mark is present: an item without a mark would not
  // be equal to it.
  EXPECT_EQ(find_item(*t.shell.last_menu(), "autostart_toggle")->checked, false);
}

// The server is stopped and idle here, which would normally enable start, so the pending reboot
// alone decides.
TEST(TrayRebuild, RebootPendingDisablesStart) {
  test::TestApp t;
  t.app.state.reboot_pending = true;
  rebuild_tray(t.app);
  ASSERT_TRUE(t.shell.last_menu());
  EXPECT_FALSE(find_item(*t.shell.last_menu(), "start")->enabled);
}

}  // namespace
}  // namespace md
