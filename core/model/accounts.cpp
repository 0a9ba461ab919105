#include "core/model/accounts.hpp"

#include "core/text/ascii.hpp"

namespace md {

AccountPlan plan_for_accounts(const std::optional<Account>& program, const std::optional<Account>& desktop) {
  AccountPlan plan;
  plan.program = program;
  plan.desktop = desktop;
  if (!program || !desktop || program->sid.empty() || desktop->sid.empty() ||
      ascii::equals_ignoring_case(program->sid, desktop->sid)) {
    return plan;
  }
  plan.separate = true;
  plan.run_once = UserKey{.hive = Hive::Users, .path = desktop->sid + "\\" + std::string(kRunOnceKey)};
  plan.user_settings = UserKey{.hive = Hive::Users, .path = desktop->sid + "\\" + std::string(kUserSettingsPath)};
  // A logon task of the desktop's user runs with that user's rights and cannot start a
  // program that needs an administrator's (ERROR_ELEVATION_REQUIRED); one of the program's
  // account would wait for a sign-in that does not happen on this desktop.
  plan.launch_at_login_refusal = "Launch at login is not enabled: Morrowdesk runs as " + program->name +
                                 ", who does not sign in to this desktop, and a logon task of " + desktop->name +
                                 " cannot start a program that needs administrator rights (ERROR_ELEVATION_REQUIRED).";
  plan.notice = {
      "==> Warning: Morrowdesk runs as " + program->name + ", but this desktop belongs to " + desktop->name + ".",
      "==> Warning: The Morrowdesk server, its WSL distribution and its settings belong to " + program->name +
          ", the account that runs this program, not to " + desktop->name + ".",
  };
  return plan;
}

}  // namespace md
