#pragma once

// The rules of the page and its bridge that need no toolkit: which addresses are the
// product's own page, what happens to a navigation, the messages the page sends and the
// scripts and messages the shell sends it. The desktop shells (GTK and WebKitGTK on Linux,
// Win32 and WebView2 on Windows) only apply them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app/command_registry.hpp"
#include "core/util/json.hpp"
#include "core/util/result.hpp"

namespace md::page {

// The page is served from memory at this scheme and host; its origin is "morrowdesk://app".
inline constexpr std::string_view kPageScheme = "morrowdesk";
inline constexpr std::string_view kPageOrigin = "morrowdesk://app";
inline constexpr std::string_view kPageStartUrl = "morrowdesk://app/index.html";

// Every answer from the page's scheme carries this policy. The page runs no inline script
// (index.html loads app.js with a plain deferred tag); the bridge scripts come in through the
// web views' own user-script facilities, which the policy does not govern. Inline styles
// stay allowed: the page's components set style attributes.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; object-src 'none'; base-uri 'none'";

// The name of WebKit's script message handler (window.webkit.messageHandlers.<name>).
inline constexpr std::string_view kMessageHandlerName = "morrowdesk";

// True for an address of the product's own page ("morrowdesk://app/...").
bool is_own_page(std::string_view uri);

// The embedded file an address of the page names: "morrowdesk://app/fonts/a.woff2?x#y"
// gives "fonts/a.woff2", the bare origin gives "index.html". Nothing for another scheme or
// host, a bad escape, or a path that climbs out ("..").
std::optional<std::string> asset_path_for(std::string_view uri);

// How a navigation came about: a link the user clicked in the page, a new window the page
// asked for (a link with a target, window.open), or any other load of a frame (the start
// page, a reload, a redirect, a script, a subframe).
enum class NavigationKind { Load, LinkClick, NewWindow };
enum class NavigationVerdict { Allow, OpenInBrowser, Refuse };

// The page may load its own addresses in its window, and only those. A web address the user
// clicks or the page opens as a new window goes to the default browser instead; every other
// navigation is refused.
NavigationVerdict judge_navigation(std::string_view uri, NavigationKind kind);

// What the page sent through the message handler.
struct BridgeMessage {  // NOLINT(bugprone-exception-escape): holds a Json, whose move is noexcept
  enum class Kind { Invoke, Ready };
  Kind kind = Kind::Invoke;
  std::string command;
  Json args;  // an object unless the page passed something else (the command then refuses it)
  // The number the answer must carry, where the transport has no reply of its own
  // (WebView2's messages); WebKit answers each message itself and sends none.
  std::optional<std::uint64_t> id;
};

// The largest call number the bridge uses: JavaScript numbers are exact up to 2^53 - 1.
inline constexpr std::uint64_t kMaxBridgeCallId = (std::uint64_t{1} << 53U) - 1U;

// Parses the JSON text the bridge script posts: {"cmd": text, "args": value} for a command
// (missing args count as {}), with "id" (a whole number) where the answer is a message of
// its own; {"ready": true} once the page's scripts have run.
Result<BridgeMessage> parse_bridge_message(std::string_view text);

struct BridgeConfig {
  std::string help_docs_url;
};

// The user script WebKit injects at document start, before any page script: defines
// window.__MORROWDESK__ = {invoke, listen, config} over WebKit's message handler, whose
// postMessage answers with a promise.
std::string webkit_bridge_script(const BridgeConfig& config);

// A script (run by WebKit in the page) that hands `events` (name and payload, in order) to
// the page's listeners.
std::string event_delivery_script(const std::vector<std::pair<std::string, Json>>& events);

// The script WebView2 runs when a document is created, before any page script: the same
// window.__MORROWDESK__ over window.chrome.webview. Commands go out as
// {"cmd", "args", "id"}; the shell answers with reply_message() and delivers events with
// events_message(), both through PostWebMessageAsJson. It defines nothing in a frame that is
// not the top document of the product's own page.
std::string webview2_bridge_script(const BridgeConfig& config);

// {"reply": id, "ok": true, "value": ...} or {"reply": id, "ok": false, "error": text}.
std::string reply_message(std::uint64_t id, const CommandResult& result);

// {"events": [[name, payload], ...]}, in order.
std::string events_message(const std::vector<std::pair<std::string, Json>>& events);

// The response headers of an embedded file, one "Name: value" per line separated by CR LF
// (the form WebView2 takes them in): its type, the content security policy, no sniffing,
// no caching.
std::string response_headers(std::string_view mime);

// JSON text of `value`; bytes that are not UTF-8 become U+FFFD instead of failing.
std::string to_json_text(const Json& value);

}  // namespace md::page
