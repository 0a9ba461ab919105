/*
 * Decides what an address or a posted message may do, and builds the JSON and header text that
 * goes back. Asset lookup and navigation both start from is_own_page, so one origin test governs
 * them. Incoming text passes a depth limit, a parse that does not throw and shape checks before it
 * becomes a BridgeMessage. Replies and event batches leave through to_json_text. No function keeps
 * state, so they can be called in any order.
 */
#include "shell/page/page_bridge.hpp"

#include <algorithm>
#include <string>

#include "core/http/url.hpp"
#include "core/util/json_limits.hpp"

namespace md::page {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes once, left to right: "%2541" gives "%41", not "A". A '%' without two hex digits after it
// fails the whole text.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

}  // namespace

bool is_own_page(std::string_view uri) {
  return uri.starts_with(kPageOrigin) && (uri.size() == kPageOrigin.size() || uri[kPageOrigin.size()] == '/');
}

std::optional<std::string> asset_path_for(std::string_view uri) {
  if (!is_own_page(uri)) return std::nullopt;
  std::string_view path = uri.substr(kPageOrigin.size());
  // find gives npos, the largest value, for a missing mark, so min picks the earlier mark or keeps
  // the whole path. The cut comes before decoding, so an escaped "%3F" stays part of the file
  // name.
  path = path.substr(0, std::min(path.find('?'), path.find('#')));
  while (path.starts_with('/')) path.remove_prefix(1);
  auto decoded = percent_decode(path);
  if (!decoded) return std::nullopt;
  if (decoded->empty()) return std::string("index.html");
  // These checks need the decoded text: "%5C" and "%00" show their real characters only now.
  if (decoded->find('\0') != std::string::npos || decoded->find('\\') != std::string::npos) return std::nullopt;
  std::string_view rest = *decoded;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    // Escaped dots are caught here too: "%2e%2e/x" has become "../x". Empty segments refuse
    // "a//b", and also "%2Fa", whose slash appeared after the leading ones were stripped.
    if (segment == ".." || segment == "." || segment.empty()) return std::nullopt;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
    if (rest.empty()) return std::nullopt;  // a folder, not a file
  }
  return decoded;
}

NavigationVerdict judge_navigation(std::string_view uri, NavigationKind kind) {
  if (is_own_page(uri)) {
    return kind == NavigationKind::NewWindow ? NavigationVerdict::Refuse : NavigationVerdict::Allow;
  }
  // A plain Load never reaches the browser, so a script or redirect cannot open outside windows by
  // itself.
  if (is_web_address(uri) && kind != NavigationKind::Load) return NavigationVerdict::OpenInBrowser;
  return NavigationVerdict::Refuse;
}

Result<BridgeMessage> parse_bridge_message(std::string_view text) {
  // Bounded before parsing: the arguments are copied on their way to the command, and a
  // value nested hundreds of thousands of levels deep would exhaust the stack there.
  if (json_nesting_depth(text, kMaxJsonDepth) > kMaxJsonDepth) {
    return fail("the page sent a message nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  }
  Json parsed = Json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return fail("the page sent a message that is not a JSON object");
  BridgeMessage message;
  // A message with both "ready" and "cmd" counts as a command.
  if (const auto ready = parsed.find("ready"); ready != parsed.end() && parsed.find("cmd") == parsed.end()) {
    if (*ready != true) return fail("the page sent a ready message without true");
    message.kind = BridgeMessage::Kind::Ready;
    return message;
  }
  const auto cmd = parsed.find("cmd");
  if (cmd == parsed.end() || !cmd->is_string()) return fail("the page sent a command without a name");
  message.command = cmd->get<std::string>();
  if (const auto id = parsed.find("id"); id != parsed.end()) {
    // The parser marks a number as unsigned only if it is written as a non-negative integer, so -1
    // and 1.0 are refused before get runs.
    if (!id->is_number_unsigned() || id->get<std::uint64_t>() > kMaxBridgeCallId) {
      return fail("the page sent a command whose id is not a whole number from 0 to 2^53-1");
    }
    message.id = id->get<std::uint64_t>();
  }
  const auto args = parsed.find("args");
  // An explicit null counts as missing; any other value, even a non-object, is passed on for the
  // command to judge.
  message.args = args == parsed.end() || args->is_null() ? Json::object() : *args;
  return message;
}

std::string to_json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string reply_message(std::uint64_t id, const CommandResult& result) {
  Json reply = Json::object();
  reply["reply"] = id;
  reply["ok"] = result.ok;
  if (result.ok) {
    reply["value"] = result.value;
  } else {
    reply["error"] = result.error;
  }
  return to_json_text(reply);
}

std::string events_message(const std::vector<std::pair<std::string, Json>>& events) {
  Json batch = Json::array();
  for (const auto& [name, payload] : events) batch.push_back(Json::array({name, payload}));
  Json message = Json::object();
  message["events"] = std::move(batch);
  return to_json_text(message);
}

std::string response_headers(std::string_view mime) {
  std::string headers;
  headers.append("Content-Type: ").append(mime).append("\r\n");
  headers.append("Content-Security-Policy: ").append(kContentSecurityPolicy).append("\r\n");
  headers.append("X-Content-Type-Options: nosniff\r\n");
  // The last header has no CR LF, since the pairs are separated, not terminated, by it.
  headers.append("Cache-Control: no-cache");
  return headers;
}

}  // namespace md::page
