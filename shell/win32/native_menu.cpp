/*
 * Turns the tray menu model into entries for a native menu and leads a chosen command back to its
 * item id. plan_entries fills one id list across all submenu levels, and item_for reads it.
 */
#include "shell/win32/native_menu.hpp"

#include "platform/win32/win32_text.hpp"

namespace md::win32 {
namespace {

std::vector<NativeMenuEntry> plan_entries(const std::vector<TrayItem>& items, std::vector<std::string>& ids) {
  std::vector<NativeMenuEntry> entries;
  entries.reserve(items.size());
  for (const TrayItem& item : items) {
    NativeMenuEntry entry;
    entry.text = menu_text(item.text);
    entry.enabled = item.enabled;
    if (item.is_submenu()) {
      entry.children = plan_entries(item.children, ids);
    } else {
      // Pushed before it is numbered, so numbers start at 1 and 0 stays free for submenus: A, a
      // submenu holding B, then C give 1, 2 and 3.
      ids.push_back(item.id);
      entry.command = static_cast<unsigned>(ids.size());
      entry.checked = item.checked.value_or(false);
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace

std::optional<std::string> NativeMenu::item_for(unsigned command) const {
  if (command == 0 || command > item_ids.size()) return std::nullopt;
  return item_ids[command - 1];
}

std::wstring menu_text(const std::string& utf8) {
  const std::wstring wide = to_wide_lossy(utf8);
  std::wstring out;
  out.reserve(wide.size());
  for (const wchar_t c : wide) {
    // "A & B" becomes "A && B".
    if (c == L'&') out.push_back(L'&');
    out.push_back(c);
  }
  return out;
}

NativeMenu plan_native_menu(const TrayMenu& menu) {
  NativeMenu plan;
  plan.entries = plan_entries(menu.items, plan.item_ids);
  return plan;
}

}  // namespace md::win32
