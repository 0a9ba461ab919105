// Any text as a web address: parse_url, and the reachability probe of a script address
// (probe_origin), which must ask only the address's scheme and host.
//
// Properties:
//  - a parsed scheme is lower case and made of the characters a scheme may have; a web
//    scheme has a host; a host is lower case (web schemes), bracketed hexadecimal (IPv6)
//    or free of the characters no host may hold;
//  - the parts written back as "scheme://host[:port]" parse to the same parts;
//  - probe_origin sends exactly one HEAD request, to "scheme://host", for an address and
//    none for any other text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"

#include "core/http/url.hpp"
#include "core/net/probe.hpp"

namespace {

using md::fuzz::check;

bool is_web(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
}

void check_parts(const md::UrlParts& url) {
  check(!url.scheme.empty() && url.scheme.front() >= 'a' && url.scheme.front() <= 'z',
        "a scheme without a letter first");
  for (const char c : url.scheme) {
    check((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.',
          "a scheme with a character no scheme has");
  }
  if (is_web(url.scheme)) {
    check(!url.host.empty(), "a web address without a host");
    for (const char c : url.host) check(!(c >= 'A' && c <= 'Z'), "a web host in upper case");
  }
  if (url.host.starts_with('[')) {
    check(url.host.size() > 2 && url.host.back() == ']', "an IPv6 host that is not bracketed");
    for (const char c : std::string_view(url.host).substr(1, url.host.size() - 2)) {
      check((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.',
            "an IPv6 host with a character that is not hexadecimal");
    }
  } else {
    for (const char c : url.host) {
      const auto u = static_cast<unsigned char>(c);
      check(u > 0x20 && u != 0x7F && std::string_view("#%/:<>?@[\\]^|").find(c) == std::string_view::npos,
            "a host with a character no host may hold");
    }
  }
  std::string written = url.scheme + "://" + url.host;
  if (url.port) written += ":" + std::to_string(*url.port);
  const auto again = md::parse_url(written);
  check(again.has_value() && again->scheme == url.scheme && again->host == url.host && again->port == url.port,
        "the parts written back do not parse to the same parts: " + written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static md::fuzz::QuietApp* const quiet = new md::fuzz::QuietApp();
  const std::string_view text = md::fuzz::as_text(data, size);
  const auto url = md::parse_url(text);
  if (url) check_parts(*url);

  const auto address = md::probe_address(text);
  check(address.has_value() == url.has_value(), "a probe address for a text that is not an address, or none for one");
  if (address) check(*address == url->scheme + "://" + url->host, "a probe address with more than scheme and host");

  (void)md::probe_origin(quiet->app, text);
  const auto [count, request] = quiet->http.take();
  if (address) {
    check(count == 1 && request.method == "HEAD" && request.url == *address, "the probe did not ask scheme and host");
  } else {
    check(count == 0, "a probe for a text that is not an address");
  }
  return 0;
}
