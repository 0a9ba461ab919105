#pragma once

#include <optional>
#include <string>
#include <vector>

namespace md {

// One entry of the tray menu: a plain item, a check item (checked is set) or a
// submenu (children is non-empty and id is empty).
struct TrayItem {
  std::string id;
  std::string text;
  bool enabled = true;
  std::optional<bool> checked;
  std::vector<TrayItem> children;

  [[nodiscard]] bool is_submenu() const { return !children.empty(); }
  bool operator==(const TrayItem&) const = default;
};

struct TrayMenu {
  std::vector<TrayItem> items;
  bool operator==(const TrayMenu&) const = default;
};

}  // namespace md
