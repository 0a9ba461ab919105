/*
 * Puts two checks in front of the platform's autostart registration: whether the account the
 * program runs as allows it, and what the machine policy says. The policy is read again on each
 * call, so these functions hold no state of their own.
 */
#include "core/context/launch_at_login.hpp"

#include <string>

#include "core/context/app_context.hpp"
#include "core/context/policies.hpp"
#include "core/ports/autostart.hpp"
#include "core/text/native_texts.hpp"

namespace md {
namespace {

Error refused(AppContext& app, std::string_view text) {
  app.install_log.append("==> " + std::string(text));
  return fail(std::string(text));
}

const NativeTexts& texts(const AppContext& app) { return native_texts(app.state.current_language()); }

}  // namespace

Result<bool> launch_at_login_enabled(AppContext& app) {
  if (app.accounts.launch_at_login_refusal) return false;
  // An unconfigured policy equals neither false nor true, so the explicit comparisons here and
  // below let it fall through to the platform. Writing `!launch_at_login` instead would change
  // that.
  if (current_policies(app).launch_at_login == false) return false;
  return app.platform.autostart.is_enabled();
}

Status enable_launch_at_login(AppContext& app) {
  if (const auto& refusal = app.accounts.launch_at_login_refusal) return refused(app, *refusal);
  if (current_policies(app).launch_at_login == false) return refused(app, texts(app).launch_at_login_turned_off);
  return app.platform.autostart.enable();
}

// The account refusal isn't tested here, so an existing registration can still be removed where
// enabling is refused.
Status disable_launch_at_login(AppContext& app) {
  if (current_policies(app).launch_at_login == true) return refused(app, texts(app).launch_at_login_required);
  return app.platform.autostart.disable();
}

void apply_launch_at_login_policy(AppContext& app) {
  if (current_policies(app).launch_at_login != false) return;
  const auto enabled = app.platform.autostart.is_enabled();
  // An unreadable state is treated like no registration: nothing is removed and nothing is logged.
  if (!enabled.ok() || !enabled.value()) return;
  const Status removed = app.platform.autostart.disable();
  app.install_log.append(removed ? std::string("==> Launch at login removed: a machine policy turns it off")
                                 : "==> Warning: Failed to remove launch at login, which a machine policy turns off: " +
                                       removed.error());
}

}  // namespace md
