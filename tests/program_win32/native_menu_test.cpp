// The tray menu as the native popup menu gets it: every entry of core's model in order, with
// its state, and a command number per clickable item that leads back to the model's id.
#include "shell/win32/native_menu.hpp"

#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "core/model/tray_menu.hpp"

namespace md::win32 {
namespace {

// Every command number of `entries` and below, in menu order.
void collect(const std::vector<NativeMenuEntry>& entries, std::vector<unsigned>& out) {
  for (const NativeMenuEntry& entry : entries) {
    if (entry.is_submenu()) {
      collect(entry.children, out);
    } else {
      out.push_back(entry.command);
    }
  }
}

TEST(NativeMenu, TheWholeModelKeepsItsShapeStatesAndIds) {
  TrayInputs in;
  in.running = true;
  in.language = "zh";
  in.autostart_enabled = true;
  in.update_checking = true;
  const TrayMenu model = build_tray_menu(in);
  const NativeMenu plan = plan_native_menu(model);

  ASSERT_EQ(plan.entries.size(), model.items.size());
  std::vector<unsigned> commands;
  collect(plan.entries, commands);
  ASSERT_EQ(commands.size(), plan.item_ids.size());
  // Numbered from 1 in menu order, each leading back to its own item.
  for (std::size_t i = 0; i < commands.size(); ++i) EXPECT_EQ(commands[i], i + 1);

  // Walk model and plan side by side.
  std::function<void(const std::vector<TrayItem>&, const std::vector<NativeMenuEntry>&)> compare =
      [&](const std::vector<TrayItem>& items, const std::vector<NativeMenuEntry>& entries) {
        ASSERT_EQ(items.size(), entries.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
          SCOPED_TRACE(items[i].text);
          EXPECT_EQ(entries[i].is_submenu(), items[i].is_submenu());
          EXPECT_EQ(entries[i].enabled, items[i].enabled);
          EXPECT_EQ(entries[i].text, menu_text(items[i].text));
          if (items[i].is_submenu()) {
            compare(items[i].children, entries[i].children);
          } else {
            EXPECT_EQ(entries[i].checked, items[i].checked.value_or(false));
            EXPECT_EQ(plan.item_for(entries[i].command), items[i].id);
          }
        }
      };
  compare(model.items, plan.entries);

  // The states this model was built with show through.
  EXPECT_EQ(plan.item_for(commands.front()), "show_window");
  EXPECT_EQ(plan.item_for(commands.back()), "quit");
  const std::set<std::string> ids(plan.item_ids.begin(), plan.item_ids.end());
  EXPECT_EQ(ids.size(), plan.item_ids.size()) << "an id appears twice";
  EXPECT_TRUE(ids.count("lang_zh") == 1 && ids.count("autostart_toggle") == 1 && ids.count("check_update") == 1);
}

TEST(NativeMenu, NumbersTheMenuNeverHandedOutLeadNowhere) {
  const NativeMenu plan = plan_native_menu(build_tray_menu(TrayInputs{}));
  EXPECT_EQ(plan.item_for(0), std::nullopt);  // the menu was dismissed
  EXPECT_EQ(plan.item_for(static_cast<unsigned>(plan.item_ids.size()) + 1), std::nullopt);
  EXPECT_EQ(plan.item_for(0xFFFFFFFFU), std::nullopt);
}

TEST(NativeMenu, ChecksAndDisabledItemsAsTheModelSays) {
  TrayMenu model;
  model.items.push_back(TrayItem{.id = "a", .text = "A", .enabled = false});
  model.items.push_back(TrayItem{.id = "b", .text = "B", .checked = true});
  model.items.push_back(TrayItem{.id = "c", .text = "C", .checked = false});
  TrayItem sub{.text = "Sub", .enabled = false};
  sub.children.push_back(TrayItem{.id = "d", .text = "D"});
  model.items.push_back(sub);
  const NativeMenu plan = plan_native_menu(model);
  ASSERT_EQ(plan.entries.size(), 4U);
  EXPECT_FALSE(plan.entries[0].enabled);
  EXPECT_FALSE(plan.entries[0].checked);
  EXPECT_TRUE(plan.entries[1].checked);
  EXPECT_FALSE(plan.entries[2].checked);
  EXPECT_TRUE(plan.entries[3].is_submenu());
  EXPECT_FALSE(plan.entries[3].enabled);
  EXPECT_EQ(plan.entries[3].children[0].command, 4U);
  EXPECT_EQ(plan.item_for(4), "d");
}

TEST(NativeMenu, TextsShowAsTheyAre) {
  struct Case {
    std::string utf8;
    std::wstring shown;
  };
  for (const Case& c : {Case{"Start", L"Start"}, Case{"Tom & Jerry", L"Tom && Jerry"}, Case{"&&", L"&&&&"},
                        Case{"中文", L"\u4e2d\u6587"}, Case{"Tab\there", L"Tab\there"},
                        Case{std::string("bad \xff byte"), L"bad \ufffd byte"}}) {
    EXPECT_EQ(menu_text(c.utf8), c.shown) << c.utf8;
  }
}

}  // namespace
}  // namespace md::win32
