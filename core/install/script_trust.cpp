#include "core/install/script_trust.hpp"

#include "core/context/settings.hpp"
#include "core/http/url.hpp"
#include "core/text/ascii.hpp"

namespace md {

std::vector<std::string> product_script_origins(const Settings& settings, bool plain_http) {
  std::vector<std::string> origins;
  for (const std::string* base :
       {&settings.website_base, &settings.raw_content_base, &settings.cn_mirror_a, &settings.cn_mirror_b}) {
    const auto url = parse_url(*base);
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
    if (ascii::starts_with_ignoring_case(address, origin) && address.size() > origin.size() &&
        address[origin.size()] == '/') {
      return ScriptAddress::Product;
    }
  }
  const auto url = parse_url(address);
  if (!url) return ScriptAddress::NotWeb;
  return url->scheme == "https" ? ScriptAddress::Encrypted : ScriptAddress::Unencrypted;
}

ScriptVerdict script_verdict(ScriptAddress address, bool confirmed) {
  switch (address) {
    case ScriptAddress::Product:
      return ScriptVerdict::Run;
    case ScriptAddress::Encrypted:
    case ScriptAddress::Unencrypted:
      return confirmed ? ScriptVerdict::Run : ScriptVerdict::Ask;
    case ScriptAddress::NotWeb:
      return ScriptVerdict::Refuse;
  }
  return ScriptVerdict::Refuse;
}

}  // namespace md
