#pragma once

#include "core/util/result.hpp"

namespace md {

class AppContext;

// Launch at login as every flow asks for it: through the platform's registration, unless
// the program runs as another account than the desktop's (AccountPlan), where no logon
// task could start it. Then it is reported off, and enabling it fails with the reason,
// which also goes to the install log.
//
// The machine policy LaunchAtLogin decides when configured: 0 keeps it off (reported off,
// enabling fails), 1 keeps it on once installed (turning it off fails); either way the
// user's switch is not theirs to change.
Result<bool> launch_at_login_enabled(AppContext& app);
Status enable_launch_at_login(AppContext& app);
Status disable_launch_at_login(AppContext& app);

// At start: a policy of 0 removes a registration made before it was set.
void apply_launch_at_login_policy(AppContext& app);

}  // namespace md
