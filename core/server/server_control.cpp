#include "core/server/server_control.hpp"

#include "core/app/app.hpp"
#include "core/ports/power.hpp"

namespace md {

void keep_awake_on(App& app) {
  if (!app.state.keep_awake.exchange(true)) {
    app.platform.power.set_execution_state(kEsContinuous | kEsSystemRequired | kEsDisplayRequired);
  }
}

void keep_awake_off(App& app) {
  if (app.state.keep_awake.exchange(false)) app.platform.power.set_execution_state(kEsContinuous);
}

void kill_server(App& /*app*/) {}

}  // namespace md
