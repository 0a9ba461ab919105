#pragma once

#include "core/util/json.hpp"

namespace md {

class App;
class CommandRegistry;

// Registers every command the page can invoke, with its argument schema and thread.
void register_app_commands(CommandRegistry& registry);

// The five start-up booleans, in their wire order.
struct InitialState {
  bool installed = false;
  bool server_running = false;
  bool starting = false;
  bool has_install_params = false;
  bool network_error = false;

  [[nodiscard]] Json to_json() const;
};

// What `get_initial_state` answers: the cached installed value (no WSL check), the
// server probe only when installed, and the flags of the command line.
InitialState current_initial_state(App& app);

}  // namespace md
