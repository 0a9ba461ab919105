#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace md {

class Registry;

// The user's proxy settings as Windows keeps them, under the current user's
// "Internet Settings" key.
struct ProxySettings {
  bool enabled = false;  // ProxyEnable (a number; 0 = off)
  std::string server;    // ProxyServer: "host:port", or "http=host:port;https=host:port"
  std::string bypass;    // ProxyOverride: ";"-separated patterns, "*" wildcards, "<local>"
};

inline constexpr std::string_view kInternetSettingsKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// Reads the three values; anything missing or unreadable counts as "no proxy".
ProxySettings read_proxy_settings(Registry& registry);

// Where a request for `url` goes: nothing for a direct connection, otherwise the proxy
// as "host:port" (port 80 when the setting names none). Both HTTP clients (libcurl and
// WinHTTP) follow this answer, so the choice is the same on every platform:
//  - ProxyEnable off, an empty ProxyServer, or an address that cannot be parsed: direct.
//  - "host:port" serves every scheme; in the "scheme=host:port;..." form only the entry
//    for the address's own scheme (http or https) counts, and without one it is direct.
//  - A ProxyOverride entry that matches the address's host (or "host:port"), compared
//    without regard to case, with "*" standing for any run of characters, means direct.
//    An entry may start with "scheme://" to apply to that scheme only. "<local>" matches
//    every host name without a dot. Entries are separated by ";" (blanks also separate).
//  - Loopback addresses are treated like any other host: only an entry bypasses them.
std::optional<std::string> proxy_for_url(const ProxySettings& settings, std::string_view url);

// Whether `text` matches `pattern`, where "*" stands for any run of characters; letters
// are compared without regard to case.
bool wildcard_match(std::string_view pattern, std::string_view text);

}  // namespace md
