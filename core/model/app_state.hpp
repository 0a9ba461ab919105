#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "core/model/install_params.hpp"
#include "core/model/server_status.hpp"
#include "core/util/guarded.hpp"
#include "core/util/once_value.hpp"

namespace md {

// What the program knows about the Morrowdesk installation inside WSL.
enum class InstalledCache : unsigned char { Undetermined, NotInstalled, Installed };

// The process-wide state. Each value that holds text or several fields has its own guard,
// held only while it is read or replaced; single enums and booleans are atomic.
struct AppState {
  Guarded<InstallParams> install_params;
  std::atomic<ServerAction> server_action{ServerAction::Idle};
  std::atomic<InstalledCache> installed{InstalledCache::Undetermined};
  Guarded<std::string> language{"en"};
  OnceValue<std::string> device_id;  // telemetry and support contact; computed on first use
  // Install script addresses the user has confirmed in this process.
  Guarded<std::vector<std::string>> confirmed_script_addresses;
  // Lines about the machine policies already written to the install log.
  Guarded<std::vector<std::string>> logged_policy_lines;

  std::atomic<bool> ui_phase_cmd_input{false};
  std::atomic<bool> ui_phase_error{false};
  std::atomic<bool> reboot_pending{false};
  std::atomic<bool> update_checking{false};
  std::atomic<bool> network_error{false};
  std::atomic<bool> quitting{false};
  std::atomic<bool> keep_awake{false};

  // A reader that finds the language lock broken uses English.
  [[nodiscard]] std::string current_language() const { return language.read_or("en"); }
  // A reader that finds the parameters' lock broken sees no parameters.
  [[nodiscard]] InstallParams install_params_snapshot() const { return install_params.read_or({}); }
};

}  // namespace md
