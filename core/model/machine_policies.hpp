#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/json.hpp"

namespace md {

class Registry;
class Environment;
struct UserKey;

// Machine policies: values an administrator sets under HKEY_LOCAL_MACHINE, where only
// administrators can write, so the elevated program may trust them. Each only narrows
// what the program does; a missing or malformed value is "not configured".
inline constexpr std::string_view kPoliciesKey = R"(Software\Policies\Morrowdesk)";

enum class PolicyType { Dword, MultiString, String };

struct PolicyRule {
  std::string_view name;  // the value's name under kPoliciesKey
  PolicyType type;
  std::string_view meaning;  // what a configured value does, for the log
};

// Every policy the program reads. The Group Policy templates (packaging/policies) name the
// same values with the same types; their check reads this table.
inline constexpr std::array<PolicyRule, 5> kPolicyRules{{
    {"DisableTelemetry", PolicyType::Dword, "1: no telemetry event is sent and no device identity is stored"},
    {"DisableUpdateCheck", PolicyType::Dword, "1: the update check is turned off"},
    {"LaunchAtLogin", PolicyType::Dword, "0: never launch at login; 1: always, once installed"},
    {"AllowedScriptHosts", PolicyType::MultiString, "install scripts run from these hosts only, without asking"},
    {"ScriptUrl", PolicyType::String, "the install script address when none is given"},
}};

// What the configured policies decide.
struct MachinePolicies {
  bool telemetry_off = false;
  bool update_check_off = false;
  std::optional<bool> launch_at_login;
  // Lower-case host names, each exact or "*." followed by a domain (any host below it).
  std::optional<std::vector<std::string>> allowed_script_hosts;
  std::optional<std::string> script_url;
};

struct PolicyReading {
  MachinePolicies policies;
  // The configured values as the page's `get_policies` answers them: an object with a
  // member for each configured policy, named as the registry value.
  Json configured = Json::object();
  // One line for each value that is present but malformed (and so not configured).
  std::vector<std::string> problems;
};

// Reads every policy of kPolicyRules (a missing key: nothing configured).
PolicyReading read_machine_policies(Registry& registry);

// A host-name pattern as an administrator writes it, lower-cased and trimmed; nothing
// when it is neither a host name nor "*." followed by one.
std::optional<std::string> normalize_host_pattern(std::string_view pattern);

// Whether `host` (lower case, as parse_url gives it) matches a pattern: exactly, or, for
// "*.example.com", any host ending in ".example.com" (not example.com itself).
bool host_allowed(const std::vector<std::string>& patterns, std::string_view host);

// The user's own telemetry switch: the value Telemetry (DWORD 0) under
// HKEY_CURRENT_USER\Software\Morrowdesk of the desktop's user (AccountPlan::user_settings),
// or DO_NOT_TRACK=1 in the environment.
inline constexpr std::string_view kUserTelemetryValue = "Telemetry";
bool user_turned_telemetry_off(Registry& registry, const UserKey& settings_key, const Environment& env);

}  // namespace md
