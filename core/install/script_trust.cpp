/*
 * Holds the rules that sort a script address and turn it into a verdict, without any dialog or
 * stored state. product_script_origins builds the list that classify_script_address matches
 * against, and host_policy judges the host against the administrator's list. script_verdict then
 * combines both results with the user's earlier confirmation.
 */
#include "core/install/script_trust.hpp"

#include <array>

#include "core/context/settings.hpp"
#include "core/http/url.hpp"
#include "core/model/machine_policies.hpp"
#include "core/text/ascii.hpp"

namespace md {

std::vector<std::string> product_script_origins(const Settings& settings, bool plain_http) {
  std::vector<std::string> origins;
  for (const std::string* base :
       {&settings.website_base, &settings.raw_content_base, &settings.cn_mirror_a, &settings.cn_mirror_b}) {
    const auto url = parse_url(*base);
    // A setting that does not parse or has no host adds no origin, so addresses under it are
    // judged like anyone else's.
    if (!url || url->host.empty()) continue;
    if (url->scheme != "https" && !(plain_http && url->scheme == "http")) continue;
    std::string origin = url->scheme + "://" + url->host;
    if (url->port) origin += ":" + std::to_string(*url->port);
    origins.push_back(std::move(origin));
  }
  return origins;
}

ScriptAddress classify_script_address(std::string_view address, const std::vector<std::string>& origins) {
  if (!is_web_address(address)) return ScriptAddress::NotWeb;
  for (const std::string& origin : origins) {
    // Without the slash check, an origin with host "a.test" would also match "a.test.other" or
    // "a.test@other". The size check keeps the index inside the text.
    if (ascii::starts_with_ignoring_case(address, origin) && address.size() > origin.size() &&
        address[origin.size()] == '/') {
      return ScriptAddress::Product;
    }
  }
  const auto url = parse_url(address);
  if (!url) return ScriptAddress::NotWeb;
  return url->scheme == "https" ? ScriptAddress::Encrypted : ScriptAddress::Unencrypted;
}

namespace {

// The arrays in script_verdict rely on the declaration order of HostPolicy; reordering the enum
// would change verdicts without a compile error.
constexpr std::size_t index_of(HostPolicy host) { return static_cast<std::size_t>(host); }

}  // namespace

ScriptVerdict script_verdict(ScriptAddress address, bool confirmed, HostPolicy host) {
  using enum ScriptVerdict;
  // For an unconfirmed address on an allowed host, column 1 gives Run when Encrypted, but Ask when
  // Unencrypted.
  const ScriptVerdict asked = confirmed ? Run : Ask;
  // Columns: not configured, allowed, not allowed.
  switch (address) {
    case ScriptAddress::Product:
      return std::array{Run, Run, Refuse}[index_of(host)];
    case ScriptAddress::Encrypted:
      return std::array{asked, Run, Refuse}[index_of(host)];
    case ScriptAddress::Unencrypted:
      return std::array{asked, asked, Refuse}[index_of(host)];
    case ScriptAddress::NotWeb:
      return Refuse;
  }
  return Refuse;
}

HostPolicy host_policy(const std::optional<std::vector<std::string>>& allowed_hosts, std::string_view address) {
  // An absent list and an empty one differ: only the absent one leaves the decision to the
  // built-in rules.
  if (!allowed_hosts) return HostPolicy::NotConfigured;
  const auto url = parse_url(address);
  if (!url || url->host.empty()) return HostPolicy::NotAllowed;
  return host_allowed(*allowed_hosts, url->host) ? HostPolicy::Allowed : HostPolicy::NotAllowed;
}

}  // namespace md
