#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace md {

struct Settings;

// Where an install script's address points, as far as running it with administrator
// rights goes.
enum class ScriptAddress {
  Product,      // under an origin of the product's own services
  Encrypted,    // another https: address
  Unencrypted,  // an http: address that is not the product's
  NotWeb,       // no http: or https: address at all: a file path, another scheme, blanks
};

enum class ScriptVerdict {
  Run,     // start PowerShell with it
  Ask,     // only after the user confirmed this address
  Refuse,  // never, and without asking
};

// The origins ("scheme://host" with ":port" when the setting names one) of the services
// the product is configured with: its website, the script host and the two mirrors.
// Only https: ones, unless `plain_http` (builds whose addresses come from the environment,
// for tests and the demo, which serve them over loopback http:).
std::vector<std::string> product_script_origins(const Settings& settings, bool plain_http);

// An address counts as the product's only when its text begins with one of `origins`
// (letter case aside) followed by "/": every address parser, PowerShell's included, then
// reads the same host from it. Anything cleverer ("user@host", a port written out, a
// trailing dot) is judged as someone else's address, which asks rather than refuses.
ScriptAddress classify_script_address(std::string_view address, const std::vector<std::string>& origins);

// What the machine policy AllowedScriptHosts says of an address's host.
enum class HostPolicy {
  NotConfigured,
  Allowed,     // the host is on the administrator's list
  NotAllowed,  // the list exists and the host is not on it
};

// The rule, without a policy: the product's addresses run; other web addresses run once
// the user has confirmed them (in this process, or before the restart this run resumes
// from); an address that is not a web address never runs.
// With the policy, the administrator's list replaces the product's own: a host on it runs
// without asking (over http: it is still asked, since anyone on the way could change the
// script), any other host never runs, the product's included.
ScriptVerdict script_verdict(ScriptAddress address, bool confirmed, HostPolicy host = HostPolicy::NotConfigured);

// The policy's word on `address`: NotConfigured without a list, else whether the address's
// host is on it (an address without a host is not).
HostPolicy host_policy(const std::optional<std::vector<std::string>>& allowed_hosts, std::string_view address);

}  // namespace md
