/*
 * Converts the tray menu model to JSON by walking the item tree in order and recursing into
 * submenus, which carry no id.
 */
#include "shell/headless/tray_json.hpp"

namespace md {
namespace {

Json items_to_json(const std::vector<TrayItem>& items) {
  Json out = Json::array();
  for (const TrayItem& item : items) {
    Json entry = Json::object();
    if (item.is_submenu()) {
      entry["text"] = item.text;
      entry["enabled"] = item.enabled;
      entry["items"] = items_to_json(item.children);
    } else {
      entry["id"] = item.id;
      entry["text"] = item.text;
      entry["enabled"] = item.enabled;
      // False is written too: it means an unticked check item, while no key means a plain one.
      if (item.checked) entry["checked"] = *item.checked;
    }
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace

Json tray_menu_to_json(const TrayMenu& menu) { return items_to_json(menu.items); }

}  // namespace md
