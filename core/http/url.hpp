#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/result.hpp"

namespace md {

// The parts of a web address the network services look at.
struct UrlParts {
  std::string scheme;                 // lower case, without ":"
  std::string host;                   // lower case for web schemes; "[...]" for IPv6; may be empty
  std::optional<std::uint16_t> port;  // only when written in the address
};

// Reads an absolute address the way a browser's address parser does, as far as scheme,
// host and port go: surrounding blanks and controls are ignored, a web scheme (http,
// https, ws, wss, ftp) needs a host, user information is skipped. Nothing for a text
// that is not an address (no scheme, a bad host character, a port that is not a number
// up to 65535).
std::optional<UrlParts> parse_url(std::string_view text);

// 80 for http and ws, 443 for https and wss, 21 for ftp, 0 for any other scheme.
std::uint16_t default_port(std::string_view scheme);

// The port the address names, or its scheme's default.
inline std::uint16_t effective_port(const UrlParts& url) { return url.port.value_or(default_port(url.scheme)); }

// True for an absolute http: or https: address (any letter case in the scheme) with
// something after the scheme and no blank or control character: the only addresses the
// program hands to the default browser.
bool is_web_address(std::string_view address);

// Succeeds for a web address; otherwise fails with "refused to open '<address>': only
// http: and https: addresses can be opened".
Status check_web_address(std::string_view address);

}  // namespace md
