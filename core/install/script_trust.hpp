#pragma once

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

// The rule: the product's addresses run; other web addresses run once the user has
// confirmed them (in this process, or before the restart this run resumes from); an
// address that is not a web address never runs.
ScriptVerdict script_verdict(ScriptAddress address, bool confirmed);

}  // namespace md
