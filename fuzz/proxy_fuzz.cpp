// Any proxy settings (ProxyServer, ProxyOverride), address and answer of automatic
// configuration: proxy_for_url, choose_proxy and wildcard_match.
//
// Properties:
//  - wildcard_match agrees with a plain dynamic-programming matcher;
//  - a chosen proxy is "host:port" with a port from 0 to 65535;
//  - only http and https addresses with a host ever get a proxy; settings that are off
//    never give one; the bypass entry "*" sends every address direct;
//  - without a resolver, or when automatic configuration is not chosen, choose_proxy
//    answers as proxy_for_url; an answer of "direct" is direct.
//
// Input: NUL-separated fields: ProxyServer, ProxyOverride, address, then the answer of
// automatic configuration: its bypass list and its proxies.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"

#include "core/http/proxy.hpp"
#include "core/http/url.hpp"

namespace {

using md::fuzz::check;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool reference_match(std::string_view pattern, std::string_view text) {
  // row[j]: the pattern so far matches text[0, j).
  std::vector<char> row(text.size() + 1, 0);
  row[0] = 1;
  for (const char p : pattern) {
    std::vector<char> next(text.size() + 1, 0);
    if (p == '*') {
      next[0] = row[0];
      for (std::size_t j = 1; j <= text.size(); ++j) next[j] = static_cast<char>(row[j] || next[j - 1]);
    } else {
      for (std::size_t j = 1; j <= text.size(); ++j) {
        next[j] = static_cast<char>(row[j - 1] && lower(p) == lower(text[j - 1]));
      }
    }
    row.swap(next);
  }
  return row[text.size()] != 0;
}

void check_proxy(const std::optional<std::string>& proxy) {
  if (!proxy) return;
  const std::size_t colon = proxy->rfind(':');
  check(colon != std::string::npos && colon > 0, "a proxy without host and port");
  const std::string port = proxy->substr(colon + 1);
  check(!port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos &&
            std::stoul(port) <= 65535,
        "a proxy whose port is not a number up to 65535: " + *proxy);
}

class AnsweringResolver final : public md::AutoProxyResolver {
 public:
  explicit AnsweringResolver(std::optional<md::AutoProxyAnswer> answer) : answer_(std::move(answer)) {}
  md::AutoProxySettings user_settings() override { return {}; }
  std::optional<md::AutoProxyAnswer> resolve(std::string_view /*url*/, bool /*auto_detect*/,
                                             std::string_view /*script_url*/,
                                             std::chrono::milliseconds /*timeout*/) override {
    return answer_;
  }

 private:
  std::optional<md::AutoProxyAnswer> answer_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string_view> fields;
  std::string_view input = md::fuzz::as_text(data, size);
  while (true) {
    const std::size_t nul = input.find('\0');
    fields.push_back(input.substr(0, nul));
    if (nul == std::string_view::npos) break;
    input.remove_prefix(nul + 1);
  }
  fields.resize(std::max<std::size_t>(fields.size(), 5));
  const std::string_view url = fields[2];

  // The bypass list as patterns, each against the address's host.
  const auto parts = md::parse_url(url);
  const std::string host = parts ? parts->host : std::string(url);
  check(md::wildcard_match(fields[1], host) == reference_match(fields[1], host), "wildcard_match disagrees");
  check(md::wildcard_match(fields[0], fields[2]) == reference_match(fields[0], fields[2]), "wildcard_match disagrees");

  md::ProxySettings settings;
  settings.enabled = true;
  settings.server = std::string(fields[0]);
  settings.bypass = std::string(fields[1]);
  const auto proxy = md::proxy_for_url(settings, url);
  check_proxy(proxy);
  const bool web = parts && !parts->host.empty() && (parts->scheme == "http" || parts->scheme == "https");
  if (!web) check(!proxy, "a proxy for an address that is not http or https with a host");

  settings.enabled = false;
  check(!md::proxy_for_url(settings, url), "a proxy while the settings are off");
  settings.enabled = true;
  settings.bypass = "*";
  check(!md::proxy_for_url(settings, url), "a proxy for an address that every host bypasses");
  settings.bypass = std::string(fields[1]);

  // Automatic configuration.
  md::AutoProxyAnswer answer;
  answer.bypass = std::string(fields[3]);
  for (std::size_t i = 4; i < fields.size(); ++i) answer.proxies.emplace_back(fields[i]);
  AnsweringResolver answers(answer);
  AnsweringResolver silent(std::nullopt);
  const auto timeout = std::chrono::milliseconds(100);

  check(md::choose_proxy(settings, url, nullptr, timeout) == proxy, "without a resolver the manual values decide");
  check(md::choose_proxy(settings, url, &answers, timeout) == proxy,
        "a resolver asked although automatic configuration is off");
  settings.automatic.script_url = "http://127.0.0.1/proxy.pac";
  check(md::choose_proxy(settings, url, &silent, timeout) == proxy, "without an answer the manual values decide");
  const auto automatic = md::choose_proxy(settings, url, &answers, timeout);
  check_proxy(automatic);
  if (!web) check(!automatic, "an automatic proxy for an address that is not http or https with a host");
  answer.direct = true;
  AnsweringResolver direct(answer);
  check(!md::choose_proxy(settings, url, &direct, timeout), "a proxy although the answer is direct");
  return 0;
}
