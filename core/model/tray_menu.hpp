#pragma once

#include <string>

#include "core/model/server_status.hpp"
#include "core/ports/tray_items.hpp"

namespace md {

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
  // Set by a machine policy: the user cannot change it, or cannot check.
  bool autostart_managed = false;
  bool update_check_off = false;
};

// The whole tray menu for the given state.
TrayMenu build_tray_menu(const TrayInputs& in);

}  // namespace md
