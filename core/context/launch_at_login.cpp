#include "core/context/launch_at_login.hpp"

#include "core/context/app_context.hpp"
#include "core/ports/autostart.hpp"

namespace md {

Result<bool> launch_at_login_enabled(AppContext& app) {
  if (app.accounts.launch_at_login_refusal) return false;
  return app.platform.autostart.is_enabled();
}

Status enable_launch_at_login(AppContext& app) {
  if (const auto& refusal = app.accounts.launch_at_login_refusal) {
    app.install_log.append("==> " + *refusal);
    return fail(*refusal);
  }
  return app.platform.autostart.enable();
}

}  // namespace md
