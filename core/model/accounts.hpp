#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ports/environment.hpp"
#include "core/ports/registry.hpp"

namespace md {

inline constexpr std::string_view kRunOnceKey = R"(Software\Microsoft\Windows\CurrentVersion\RunOnce)";
inline constexpr std::string_view kUserSettingsPath = R"(Software\Morrowdesk)";

// Where a registry key of the desktop's user is: the hive and the path inside it.
struct UserKey {
  Hive hive = Hive::CurrentUser;
  std::string path;
  bool operator==(const UserKey&) const = default;
};

// What the program does when the account it runs as is not the desktop's. That happens
// when a standard user types an administrator's password at the elevation prompt, and
// when Windows elevates into a separate administrator account of its own: the program's
// HKEY_CURRENT_USER, WSL distributions and logon tasks are then the other account's.
struct AccountPlan {
  // The two accounts differ (both known, other security identifiers).
  bool separate = false;
  std::optional<Account> program;
  std::optional<Account> desktop;
  // The RunOnce key that resumes an installation after a restart: the desktop user's, so
  // that it runs when that user signs in again (and asks for elevation then).
  UserKey run_once{.hive = Hive::CurrentUser, .path = std::string(kRunOnceKey)};
  // The desktop user's own settings of the program (the telemetry switch).
  UserKey user_settings{.hive = Hive::CurrentUser, .path = std::string(kUserSettingsPath)};
  // Why launch at login cannot work; nothing when it can.
  std::optional<std::string> launch_at_login_refusal;
  // Warning lines for the top of the install log and the page's log, naming both accounts.
  std::vector<std::string> notice;
};

// The plan for the program's and the desktop's account. Security identifiers compare
// without regard to letter case; an account that cannot be told counts as the same one,
// so the program then behaves as for a single account.
AccountPlan plan_for_accounts(const std::optional<Account>& program, const std::optional<Account>& desktop);

}  // namespace md
