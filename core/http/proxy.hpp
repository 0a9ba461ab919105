#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/ports/proxy_resolver.hpp"

namespace md {

class Registry;

// The user's proxy settings as Windows keeps them, under the current user's
// "Internet Settings" key.
struct ProxySettings {
  bool enabled = false;  // ProxyEnable (a number; 0 = off)
  std::string server;    // ProxyServer: "host:port", or "http=host:port;https=host:port"
  std::string bypass;    // ProxyOverride: ";"-separated patterns, "*" wildcards, "<local>"
  // Automatic configuration, which comes before the values above when it answers.
  AutoProxySettings automatic;
};

inline constexpr std::string_view kInternetSettingsKey =
    R"(Software\Microsoft\Windows\CurrentVersion\Internet Settings)";

// Reads the three manual values and the setup script's address (AutoConfigURL); anything
// missing or unreadable counts as "no proxy". "Automatically detect settings" is kept in a
// binary value the registry port does not read, so it stays off here: the Windows client
// takes the automatic settings from the system instead.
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

// Where a request for `url` goes once automatic configuration has its say, as
// proxy_for_url answers ("host:port", or nothing for direct). Only http and https
// addresses are looked at; any other goes direct without asking anyone.
//  - With auto-detect on or a setup script named, and a `resolver`, the resolver is asked
//    (loopback addresses too: the script decides), with `timeout` for its answer. When it
//    answers, the answer counts: direct, or the first of its proxies that serves the
//    address's scheme ("DIRECT" first, a bypass entry that matches, or none that serves the
//    scheme: direct).
//  - Without an answer (no resolver, no script found on the network, the script
//    unreachable or failing), the manual values decide, exactly as proxy_for_url.
std::optional<std::string> choose_proxy(const ProxySettings& settings, std::string_view url,
                                        AutoProxyResolver* resolver, std::chrono::milliseconds timeout);

// Whether `text` matches `pattern`, where "*" stands for any run of characters; letters
// are compared without regard to case.
bool wildcard_match(std::string_view pattern, std::string_view text);

}  // namespace md
