/*
 * Decides which HTTP proxy, if any, an address goes through. `choose_proxy` asks automatic
 * configuration first and falls back to the fixed settings when that yields no answer. Both ways
 * use the same list splitting, bypass test and clean-up into "host:port". An empty result means a
 * direct connection, whether by choice or because no usable proxy was named.
 */
#include "core/http/proxy.hpp"

#include <algorithm>
#include <vector>

#include "core/http/url.hpp"
#include "core/ports/registry.hpp"
#include "core/text/ascii.hpp"

namespace md {
namespace {

using ascii::equals_ignoring_case;
using ascii::starts_with_ignoring_case;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// The non-empty entries of a list separated by ";" or blanks.
std::vector<std::string_view> split_entries(std::string_view list) {
  // The pass at `i == list.size()` acts as a closing separator, so the last entry is stored too.
  // "a;; b" gives "a" and "b". The entries are views into `list` and must not outlive its text.
  std::vector<std::string_view> entries;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= list.size(); ++i) {
    if (i == list.size() || list[i] == ';' || is_blank(list[i])) {
      if (i > start) entries.push_back(list.substr(start, i - start));
      start = i + 1;
    }
  }
  return entries;
}

// One proxy as the settings write it ("host", "host:port", "http://host:port/") made
// into "host:port"; nothing when it names no usable HTTP proxy.
std::optional<std::string> normalise_proxy(std::string_view entry) {
  entry = trim(entry);
  if (!starts_with_ignoring_case(entry, "http://") && entry.find("://") != std::string_view::npos) {
    return std::nullopt;  // some other kind of proxy (socks, ...), which is not used
  }
  // The scheme is put in front because the entry is parsed as a URL, which also supplies the port
  // when none is written: "proxy" becomes "proxy:80", while "proxy:8080" stays the same.
  const auto url =
      parse_url(starts_with_ignoring_case(entry, "http://") ? std::string(entry) : "http://" + std::string(entry));
  if (!url) return std::nullopt;
  return url->host + ":" + std::to_string(effective_port(*url));
}

// The ProxyServer entry that serves `scheme`.
std::optional<std::string> proxy_for_scheme(std::string_view server, std::string_view scheme) {
  server = trim(server);
  // A "=" anywhere selects the form with one proxy per scheme. For "http=a:80;https=b:81", the
  // scheme https gives "b:81" and ftp gives nothing.
  if (server.find('=') == std::string_view::npos) {
    // One proxy for every scheme (only the first one counts when several are listed).
    const auto entries = split_entries(server);
    if (entries.empty()) return std::nullopt;
    return normalise_proxy(entries.front());
  }
  for (const std::string_view entry : split_entries(server)) {
    const std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    // The first entry for the scheme decides, even when it names no usable proxy; later ones
    // aren't tried.
    if (equals_ignoring_case(trim(entry.substr(0, eq)), scheme)) return normalise_proxy(entry.substr(eq + 1));
  }
  return std::nullopt;
}

bool bypassed(std::string_view list, const UrlParts& url) {
  // Patterns are tried against the host alone and against host and port, so "intra:8080" bypasses
  // the proxy for that port and "intra" for any port.
  const std::string host_port = url.host + ":" + std::to_string(effective_port(url));
  for (std::string_view entry : split_entries(list)) {
    if (equals_ignoring_case(entry, "<local>")) {
      // A local name is one without a dot. IPv6 addresses have no dots either, so the leading "["
      // keeps them from counting as local.
      if (!url.host.empty() && url.host.find('.') == std::string::npos && url.host.front() != '[') return true;
      continue;
    }
    if (entry.front() == '<') continue;  // other special entries (such as <-loopback>) change nothing here
    if (const std::size_t sep = entry.find("://"); sep != std::string_view::npos) {
      // An entry with a scheme applies to that scheme alone; the rest of it is then matched like
      // any other pattern.
      if (!equals_ignoring_case(entry.substr(0, sep), url.scheme)) continue;
      entry.remove_prefix(sep + 3);
    }
    while (!entry.empty() && entry.back() == '/') entry.remove_suffix(1);
    if (entry.empty()) continue;
    if (wildcard_match(entry, url.host) || wildcard_match(entry, host_port)) return true;
  }
  return false;
}

// The proxy an answer of automatic configuration names for `url`: the first entry that
// serves its scheme, nothing for direct.
std::optional<std::string> proxy_from_answer(const AutoProxyAnswer& answer, const UrlParts& url) {
  if (answer.direct || bypassed(answer.bypass, url)) return std::nullopt;
  for (const std::string& item : answer.proxies) {
    for (std::string_view entry : split_entries(item)) {
      // DIRECT ends the search, so proxies listed after it are not used.
      if (equals_ignoring_case(entry, "DIRECT")) return std::nullopt;
      if (const std::size_t eq = entry.find('='); eq != std::string_view::npos) {
        if (!equals_ignoring_case(trim(entry.substr(0, eq)), url.scheme)) continue;
        entry.remove_prefix(eq + 1);
      }
      // Unlike in the fixed settings, an unusable entry, such as a socks proxy, is passed over and
      // the next one gets its chance.
      if (auto proxy = normalise_proxy(entry)) return proxy;
    }
  }
  return std::nullopt;
}

}  // namespace

// Matches without regard to ASCII case, where "*" stands for any run of characters, even none. On
// a mismatch, the last "*" takes one more character and matching resumes behind it. With "*.lan"
// and "a.b.lan", the first dot matches but "b" isn't "l", so the star grows until it covers "a.b".
bool wildcard_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;  // position of the last "*" seen in the pattern
  std::size_t resume = 0;                     // where in the text that "*" ends for now
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && ascii::to_lower(pattern[p]) == ascii::to_lower(text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // Going back to the last "*" is enough: earlier ones took the shortest text that fits, which
      // leaves the most for the rest.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up here, so the pattern matches only if nothing but stars was left of it.
  return p == pattern.size();
}

ProxySettings read_proxy_settings(Registry& registry) {
  ProxySettings settings;
  const auto key = registry.open_read(Hive::CurrentUser, kInternetSettingsKey);
  // A missing key leaves the default settings, and a missing value below reads as disabled or
  // empty.
  if (!key) return settings;
  settings.enabled = key->get_dword("ProxyEnable").value_or(0) != 0;
  settings.server = key->get_string("ProxyServer").value_or("");
  settings.bypass = key->get_string("ProxyOverride").value_or("");
  const std::string script = key->get_string("AutoConfigURL").value_or("");
  settings.automatic.script_url = std::string(trim(script));
  return settings;
}

std::optional<std::string> proxy_for_url(const ProxySettings& settings, std::string_view url) {
  if (!settings.enabled) return std::nullopt;
  const auto parts = parse_url(url);
  if (!parts || parts->host.empty()) return std::nullopt;
  if (parts->scheme != "http" && parts->scheme != "https") return std::nullopt;
  auto proxy = proxy_for_scheme(settings.server, parts->scheme);
  if (!proxy) return std::nullopt;
  // The bypass list is tested last; a match there overrides a proxy already found.
  if (bypassed(settings.bypass, *parts)) return std::nullopt;
  return proxy;
}

std::optional<std::string> choose_proxy(const ProxySettings& settings, std::string_view url,
                                        AutoProxyResolver* resolver, std::chrono::milliseconds timeout) {
  const auto parts = parse_url(url);
  if (!parts || parts->host.empty()) return std::nullopt;
  if (parts->scheme != "http" && parts->scheme != "https") return std::nullopt;
  const AutoProxySettings& automatic = settings.automatic;
  // Trimmed here as well because the address may come from the resolver's own settings instead of
  // `read_proxy_settings`.
  const std::string_view script = trim(automatic.script_url);
  if (resolver != nullptr && (automatic.auto_detect || !script.empty())) {
    if (const auto answer = resolver->resolve(url, automatic.auto_detect, script, timeout)) {
      // An answer is final, even when it means a direct connection. The fixed proxy is used only
      // if the resolver gave no answer or wasn't asked.
      return proxy_from_answer(*answer, *parts);
    }
  }
  return proxy_for_url(settings, url);
}

}  // namespace md
