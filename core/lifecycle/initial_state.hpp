#pragma once

#include "core/util/json.hpp"

namespace md {

class AppContext;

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
InitialState current_initial_state(AppContext& app);

}  // namespace md
