#pragma once

#include <optional>
#include <string>
#include <vector>

namespace md {

enum class ServerAction : unsigned char { Idle = 0, Starting = 1, Stopping = 2 };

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

// Everything the menu shows, read afresh at each rebuild.
struct TrayInputs {
  bool running = false;
  ServerAction server_action = ServerAction::Idle;
  bool reboot_pending = false;
  bool ui_phase_cmd_input = false;
  bool ui_phase_error = false;
  bool update_checking = false;
  std::string language = "en";
  bool autostart_enabled = false;
};

// The whole tray menu for the given state.
TrayMenu build_tray_menu(const TrayInputs& in);

}  // namespace md
