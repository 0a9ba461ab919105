/*
 * Splits an absolute address into scheme, host and port, and separately decides which addresses
 * may be opened. parse_url cleans the text, reads the scheme, cuts out the authority and passes it
 * to parse_host_port, which fills in the same UrlParts; a bad part gives no result rather than a
 * partial one. is_web_address does not go through parse_url: it looks at the raw text, trims
 * nothing and does not check the host.
 */
#include "core/http/url.hpp"

#include <algorithm>
#include <array>

#include "core/text/ascii.hpp"
#include "core/text/decimal.hpp"

namespace md {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// C0 controls and the blank, which a browser strips from both ends of an address.
bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// The comparison is exact, so the scheme must be in lower case already, as parse_url makes it.
bool is_web_scheme(std::string_view scheme) {
  constexpr std::array<std::string_view, 5> kWeb{"http", "https", "ws", "wss", "ftp"};
  return std::find(kWeb.begin(), kWeb.end(), scheme) != kWeb.end();
}

// Characters that can never appear in a host name.
bool is_forbidden_host_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u == 0x7F) return true;
  constexpr std::string_view kForbidden = "#%/:<>?@[\\]^|";
  return kForbidden.find(c) != std::string_view::npos;
}

// Splits "host[:port]" (user information already removed) into the result.
bool parse_host_port(std::string_view host_port, bool web, UrlParts& out) {
  std::string_view host = host_port;
  std::string_view port;
  bool has_port = false;
  // An IPv6 host has colons of its own, so the port is looked for only after the bracket:
  // "[::1]:8080" gives the host "[::1]", brackets kept, and the port "8080".
  if (host_port.starts_with('[')) {
    const std::size_t close = host_port.find(']');
    if (close == std::string_view::npos) return false;
    host = host_port.substr(0, close + 1);
    const std::string_view inside = host.substr(1, host.size() - 2);
    if (inside.empty() || !std::all_of(inside.begin(), inside.end(), [](char c) {
          return is_digit(c) || (ascii::to_lower(c) >= 'a' && ascii::to_lower(c) <= 'f') || c == ':' || c == '.';
        })) {
      return false;
    }
    const std::string_view rest = host_port.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
      has_port = true;
    }
  } else {
    const std::size_t colon = host_port.find(':');
    if (colon != std::string_view::npos) {
      host = host_port.substr(0, colon);
      port = host_port.substr(colon + 1);
      has_port = true;
    }
    if (std::any_of(host.begin(), host.end(), is_forbidden_host_char)) return false;
  }
  if (web && host.empty()) return false;
  // A colon with nothing after it ("host:") counts as no port, so effective_port falls back to the
  // scheme's default.
  if (has_port && !port.empty()) {
    const auto number = parse_decimal<std::uint16_t>(port);
    if (!number) return false;
    out.port = number;
  }
  out.host = web ? ascii::to_lower(host) : std::string(host);
  return true;
}

}  // namespace

std::uint16_t default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return 0;
}

std::optional<UrlParts> parse_url(std::string_view text) {
  while (!text.empty() && is_c0_or_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_c0_or_space(text.back())) text.remove_suffix(1);
  // Tabs and line breaks inside an address are dropped, as a browser does.
  std::string cleaned;
  cleaned.reserve(text.size());
  for (const char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
  }
  std::string_view rest = cleaned;

  if (rest.empty() || !is_alpha(rest.front())) return std::nullopt;
  std::size_t colon = 1;
  while (colon < rest.size() && (is_alpha(rest[colon]) || is_digit(rest[colon]) || rest[colon] == '+' ||
                                 rest[colon] == '-' || rest[colon] == '.')) {
    ++colon;
  }
  // "example.com/x" stops at the slash and is refused, but "localhost:80" passes as the scheme
  // "localhost" with an empty host, so callers must check scheme and host.
  if (colon >= rest.size() || rest[colon] != ':') return std::nullopt;

  UrlParts out;
  out.scheme = ascii::to_lower(rest.substr(0, colon));
  rest.remove_prefix(colon + 1);
  const bool web = is_web_scheme(out.scheme);

  std::string_view authority;
  if (web) {
    // Web addresses tolerate any number of slashes (and backslashes) before the host.
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    // A backslash ends the host of a web address as a slash does; for other schemes it stays in
    // the authority and is refused as a host character.
    authority = rest.substr(0, rest.find_first_of("/\\?#"));
  } else if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    authority = rest.substr(0, rest.find_first_of("/?#"));
  } else {
    return out;  // no authority at all: an empty host
  }

  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (!parse_host_port(authority, web, out)) return std::nullopt;
  return out;
}

bool is_web_address(std::string_view address) {
  // Length of the matched prefix; 0 means that neither scheme was found.
  std::size_t scheme = 0;
  if (ascii::starts_with_ignoring_case(address, "https://")) {
    scheme = 8;
  } else if (ascii::starts_with_ignoring_case(address, "http://")) {
    scheme = 7;
  }
  if (scheme == 0 || address.size() == scheme) return false;
  return std::none_of(address.begin(), address.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    // The unsigned value matters: where char is signed, bytes from 0x80 up would be negative and
    // count as control characters.
    return u < 0x20 || u == 0x7F || c == ' ';
  });
}

Status check_web_address(std::string_view address) {
  if (is_web_address(address)) return {};
  return fail("refused to open '" + std::string(address) + "': only http: and https: addresses can be opened");
}

}  // namespace md
