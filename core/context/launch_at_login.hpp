#pragma once

#include "core/util/result.hpp"

namespace md {

class AppContext;

// Launch at login as every flow asks for it: through the platform's registration, unless
// the program runs as another account than the desktop's (AccountPlan), where no logon
// task could start it. Then it is reported off, and enabling it fails with the reason,
// which also goes to the install log.
Result<bool> launch_at_login_enabled(AppContext& app);
Status enable_launch_at_login(AppContext& app);

}  // namespace md
