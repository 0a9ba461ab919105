/*
 * Turns the registry values under the policy key into decisions for the program, an object for the
 * page and problem lines for the log. One pass fills the three together, and a malformed value
 * reaches the problem lines alone. Host patterns are normalised while they are read, so matching a
 * host later is a plain text comparison. The user's own telemetry switch is read separately, from
 * another key and the environment.
 */
#include "core/model/machine_policies.hpp"

#include <algorithm>
#include <memory>

#include "core/http/url.hpp"
#include "core/model/accounts.hpp"
#include "core/ports/environment.hpp"
#include "core/ports/registry.hpp"
#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"

namespace md {
namespace {

// Upper case is missing because the pattern is lower-cased before it gets here.
bool is_label_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// Dot-separated labels of letters, digits and hyphens, none empty or longer than 63.
bool is_host_name(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  std::size_t start = 0;
  while (true) {
    // Without a further dot, find gives npos and min turns it into the end of the text. A trailing
    // dot, as in `example.com.`, leaves an empty last label and is refused.
    const std::size_t end = std::min(host.find('.', start), host.size());
    const std::string_view label = host.substr(start, end - start);
    if (label.empty() || label.size() > 63 || !std::all_of(label.begin(), label.end(), is_label_char)) return false;
    if (end == host.size()) return true;
    start = end + 1;
  }
}

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// A number policy: 0 or 1, or the reason it is not one.
struct Flag {
  // Both members empty means that no value was found, which is not reported as a problem.
  std::optional<bool> value;
  std::optional<std::string> problem;
};

Flag read_flag(const RegistryKey& key, std::string_view name) {
  if (const auto number = key.get_dword(name)) {
    if (*number <= 1) return {.value = *number == 1, .problem = {}};
    return {.value = {}, .problem = std::to_string(*number) + " is neither 0 nor 1"};
  }
  // Present as something else than a number (a text, on the stand-in a text that is no number).
  if (const auto text = key.get_string(name)) return {.value = {}, .problem = in_quotes(*text) + " is not a number"};
  return {};
}

}  // namespace

// The wildcard is accepted at the front only and stays in the result: ` *.Example.COM ` gives
// `*.example.com`, while `*` alone gives nothing.
std::optional<std::string> normalize_host_pattern(std::string_view pattern) {
  const std::string lower = ascii::to_lower(utf8::trim(pattern));
  const std::string_view host = std::string_view(lower).starts_with("*.") ? std::string_view(lower).substr(2) : lower;
  if (!is_host_name(host)) return std::nullopt;
  return lower;
}

bool host_allowed(const std::vector<std::string>& patterns, std::string_view host) {
  return std::any_of(patterns.begin(), patterns.end(), [host](const std::string& pattern) {
    if (!pattern.starts_with("*.")) return host == pattern;
    // Keeping the dot is what stops `badexample.com` from matching `*.example.com`.
    const std::string_view domain = std::string_view(pattern).substr(1);  // ".example.com"
    return host.size() > domain.size() && host.ends_with(domain);
  });
}

PolicyReading read_machine_policies(Registry& registry) {
  PolicyReading reading;
  const auto key = registry.open_read(Hive::LocalMachine, kPoliciesKey);
  if (!key) return reading;
  MachinePolicies& policies = reading.policies;
  const auto problem = [&reading](std::string_view name, const std::string& why) {
    reading.problems.push_back(std::string(name) + ": " + why);
  };

  // The table drives the number policies only. A new one reaches `configured` by itself, but needs
  // its own line below to reach `policies`.
  for (const PolicyRule& rule : kPolicyRules) {
    if (rule.type != PolicyType::Dword) continue;
    const Flag flag = read_flag(*key, rule.name);
    if (flag.problem) problem(rule.name, *flag.problem);
    if (!flag.value) continue;
    reading.configured[std::string(rule.name)] = *flag.value ? 1 : 0;
    if (rule.name == "DisableTelemetry") policies.telemetry_off = *flag.value;
    if (rule.name == "DisableUpdateCheck") policies.update_check_off = *flag.value;
    if (rule.name == "LaunchAtLogin") policies.launch_at_login = *flag.value;
  }

  if (const auto entries = key->get_multi_string("AllowedScriptHosts")) {
    std::vector<std::string> patterns;
    std::optional<std::string> bad;
    for (const std::string& entry : *entries) {
      if (utf8::trim(entry).empty()) continue;  // a blank line of the stand-in's text
      if (auto pattern = normalize_host_pattern(entry)) {
        patterns.push_back(std::move(*pattern));
      } else if (!bad) {
        // The first bad entry is kept for the message; one is enough to drop the list.
        bad = entry;
      }
    }
    // Half a list would refuse hosts the administrator meant to allow: the whole value
    // counts as not configured instead, and the log says why.
    if (bad) {
      problem("AllowedScriptHosts", in_quotes(*bad) + " is not a host name or *.domain");
    } else if (patterns.empty()) {
      // Reached when the entries are all blank. The list stays absent, because an empty one would
      // match no host.
      problem("AllowedScriptHosts", "the list is empty");
    } else {
      // Copied here before the next line moves the patterns away.
      reading.configured["AllowedScriptHosts"] = patterns;
      policies.allowed_script_hosts = std::move(patterns);
    }
  }

  if (auto address = key->get_string("ScriptUrl")) {
    if (is_web_address(*address)) {
      reading.configured["ScriptUrl"] = *address;
      policies.script_url = std::move(*address);
    } else {
      problem("ScriptUrl", in_quotes(*address) + " is not an http: or https: address");
    }
  }
  return reading;
}

bool user_turned_telemetry_off(Registry& registry, const UserKey& settings_key, const Environment& env) {
  if (env.variable("DO_NOT_TRACK") == "1") return true;
  const auto key = registry.open_read(settings_key.hive, settings_key.path);
  // An absent value does not compare equal to 0, so a missing key or value leaves telemetry as it
  // is.
  return key && key->get_dword(kUserTelemetryValue) == 0U;
}

}  // namespace md
