/*
 * Turns a snapshot of the program's state into a complete tray menu value. The builder reads only
 * its argument and the text table for the language, so a change of state shows up only when the
 * menu is built again. Small helpers make plain entries, entries with a check mark and submenus,
 * which the builder nests in display order.
 */
#include "core/model/tray_menu.hpp"

#include "core/text/native_texts.hpp"

namespace md {
namespace {

TrayItem item(std::string id, std::string_view text, bool enabled) {
  return TrayItem{.id = std::move(id), .text = std::string(text), .enabled = enabled, .checked = {}, .children = {}};
}

TrayItem check_item(std::string id, std::string_view text, bool enabled, bool checked) {
  TrayItem entry = item(std::move(id), text, enabled);
  entry.checked = checked;
  return entry;
}

TrayItem submenu(std::string_view text, std::vector<TrayItem> children) {
  return TrayItem{.id = {}, .text = std::string(text), .enabled = true, .checked = {}, .children = std::move(children)};
}

}  // namespace

TrayMenu build_tray_menu(const TrayInputs& in) {
  const NativeTexts& t = native_texts(in.language);
  const bool idle = in.server_action == ServerAction::Idle;
  // Every language other than exactly "zh" ticks English, so one of the two language entries is
  // ticked and never both.
  const bool chinese = in.language == "zh";

  // Start needs a stopped server and stop a running one, so the two are never enabled together;
  // while an action is in progress both are disabled, and so is opening the browser.
  const bool can_start = !in.reboot_pending && !in.ui_phase_cmd_input && !in.ui_phase_error && idle && !in.running;
  const std::string_view start_text = in.server_action == ServerAction::Starting ? t.tray_starting : t.tray_start;
  const std::string_view stop_text = in.server_action == ServerAction::Stopping ? t.tray_stopping : t.tray_stop;

  TrayMenu menu;
  menu.items.push_back(item("show_window", t.tray_show, true));
  menu.items.push_back(item("open", t.tray_open_in_browser, in.running && idle));
  menu.items.push_back(item("start", start_text, can_start));
  menu.items.push_back(item("stop", stop_text, in.running && idle));
  // Under a machine policy the autostart entry still shows its current state but cannot be
  // clicked.
  menu.items.push_back(submenu(
      t.tray_settings,
      {
          check_item("autostart_toggle", t.tray_launch_at_startup, idle && !in.autostart_managed, in.autostart_enabled),
          submenu(t.tray_language,
                  {check_item("lang_en", "English", true, !chinese), check_item("lang_zh", "中文", true, chinese)}),
      }));
  menu.items.push_back(
      submenu(t.tray_help, {
                               item("about", t.tray_about, true),
                               item("check_update", in.update_checking ? t.tray_checking : t.tray_check_updates,
                                    !in.update_checking && !in.update_check_off),
                               item("show_log", t.tray_show_log, true),
                               item("uninstall", t.tray_uninstall, true),
                           }));
  menu.items.push_back(item("quit", t.tray_quit, true));
  return menu;
}

}  // namespace md
