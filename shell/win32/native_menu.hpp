#pragma once

// The tray menu of core's model as the native popup menu shows it, before any menu handle
// exists: UTF-16 texts as the menu draws them, and a command number for every clickable item
// that leads back to the model's item id. Free of window handles, so it is tested on its own.

#include <optional>
#include <string>
#include <vector>

#include "core/ports/tray_items.hpp"

namespace md::win32 {

struct NativeMenuEntry {
  // 0 for a submenu; otherwise the item's command number, from 1 in menu order.
  unsigned command = 0;
  std::wstring text;
  bool enabled = true;
  bool checked = false;
  std::vector<NativeMenuEntry> children;  // a submenu's entries

  [[nodiscard]] bool is_submenu() const { return command == 0; }
};

struct NativeMenu {
  std::vector<NativeMenuEntry> entries;
  // The model's item id of each command number (item_ids[command - 1]).
  std::vector<std::string> item_ids;

  // The item id behind a command number the menu returned; nothing for 0 (the menu was
  // dismissed) or a number this menu never handed out.
  [[nodiscard]] std::optional<std::string> item_for(unsigned command) const;
};

// Texts are shown as they are: an ampersand, which the menu would take for a mnemonic
// marker, is doubled; text that is not UTF-8 shows U+FFFD in place of the bad bytes.
std::wstring menu_text(const std::string& utf8);

NativeMenu plan_native_menu(const TrayMenu& menu);

}  // namespace md::win32
