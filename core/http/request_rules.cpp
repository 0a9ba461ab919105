/*
 * Checks a request before it is sent and builds the address that goes on the wire.
 * checked_wire_address tests the method and the headers, escapes the address through wire_address
 * and hands the escaped text to parse_url, so what is judged is exactly what is returned.
 */
#include "core/http/request_rules.hpp"

#include <algorithm>

#include "core/http/url.hpp"
#include "core/text/utf8.hpp"

namespace md {
namespace {

bool is_blank_or_control(unsigned char c) { return c <= 0x20 || c == 0x7F; }

bool is_valid_header(const std::string& name, const std::string& value) {
  // The count of 3 takes in the literal's closing NUL, so a NUL byte is refused along with CR and
  // LF.
  return is_http_token(name) && value.find_first_of("\r\n", 0, 3) == std::string::npos && utf8::is_valid(value);
}

}  // namespace

bool is_http_token(std::string_view text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

std::string wire_address(std::string_view url) {
  while (!url.empty() && is_blank_or_control(static_cast<unsigned char>(url.front()))) url.remove_prefix(1);
  while (!url.empty() && is_blank_or_control(static_cast<unsigned char>(url.back()))) url.remove_suffix(1);
  url = url.substr(0, url.find('#'));
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_blank_or_control(byte) || byte >= 0x80) {
      out += '%';
      // 0xC3 splits into 12 and 3 and becomes %C3; a '%' already in the address is copied, so
      // escapes are not doubled.
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

Result<std::string> checked_wire_address(const HttpRequest& request) {
  if (!is_http_token(request.method)) return fail("not an HTTP method: \"" + utf8::decode_lossy(request.method) + "\"");
  for (const auto& [name, value] : request.headers) {
    if (!is_valid_header(name, value)) return fail("not a valid request header: \"" + utf8::decode_lossy(name) + "\"");
  }
  std::string url = wire_address(request.url);
  const auto parts = parse_url(url);
  // A non-ASCII host ends here: its bytes are now %XX, and parse_url takes no '%' in a host.
  if (!parts || parts->host.empty() || (parts->scheme != "http" && parts->scheme != "https")) {
    return fail("not a web address: \"" + utf8::decode_lossy(url) + "\"");
  }
  return url;
}

}  // namespace md
