// The bridge scripts: window.__MORROWDESK__ = {invoke, listen, config} for the page, over
// each web view's own channel to the native side. Written for the engines the page targets.
#include <string>
#include <string_view>

#include "shell/page/page_bridge.hpp"

namespace md::page {
namespace {

// Listeners of the page's events and their delivery; shared by both transports. Expects
// `post(text)` and `invoke(cmd, args)` from the transport part before it.
constexpr std::string_view kListeners = R"JS(
  var listeners = new Map();

  function listen(event, handler) {
    if (typeof handler !== "function") throw new TypeError("listen() needs a handler function");
    var name = String(event);
    var set = listeners.get(name);
    if (!set) {
      set = new Set();
      listeners.set(name, set);
    }
    var entry = function (payload) { handler(payload); };
    set.add(entry);
    return function () { set.delete(entry); };
  }

  function deliver(events) {
    for (var i = 0; i < events.length; i++) {
      var set = listeners.get(events[i][0]);
      if (!set) continue;
      var payload = events[i][1];
      Array.from(set).forEach(function (entry) {
        try {
          entry(payload);
        } catch (e) {
          console.error("[morrowdesk] listener of " + events[i][0] + " failed:", e);
        }
      });
    }
  }

  function encode(cmd, args, extra) {
    var message = { cmd: String(cmd), args: args === undefined ? {} : args };
    if (extra !== undefined) message.id = extra;
    return JSON.stringify(message);
  }

  function cannotSend(cmd, e) {
    return new Error("arguments of '" + String(cmd) + "' cannot be sent: " + e);
  }
)JS";

constexpr std::string_view kDefineBridge = R"JS(
  var bridge = Object.freeze({ invoke: invoke, listen: listen, config: Object.freeze(@CONFIG@) });
  Object.defineProperty(window, "__MORROWDESK__", { value: bridge, enumerable: true });
)JS";

// WebKit: postMessage answers each message with a promise. The script keeps its own
// reference to the message handler, so a page script that replaces window.webkit cannot
// redirect it.
constexpr std::string_view kWebKitHead = R"JS((function () {
  "use strict";
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.@HANDLER@;
  if (!channel || Object.prototype.hasOwnProperty.call(window, "__MORROWDESK__")) return;
  var post = channel.postMessage.bind(channel);

  function invoke(cmd, args) {
    var text;
    try {
      text = encode(cmd, args);
    } catch (e) {
      return Promise.reject(cannotSend(cmd, e));
    }
    return post(text);
  }
)JS";

constexpr std::string_view kWebKitTail = R"JS(
  Object.defineProperty(window, "__MORROWDESK_EVENTS__", { value: deliver });
  document.addEventListener("DOMContentLoaded", function () {
    post(JSON.stringify({ ready: true })).catch(function () {});
  }, { once: true });
})();
)JS";

// WebView2: postMessage answers nothing, so every command carries a number and the shell
// answers with a message naming it; events arrive as messages too. Only the top document
// of the product's own page gets the bridge (the script also runs in frames and, in
// principle, in any document the view creates).
constexpr std::string_view kWebView2Head = R"JS((function () {
  "use strict";
  var webview = window.chrome && window.chrome.webview;
  if (!webview || window.top !== window) return;
  var here = String(location.href);
  if (here !== "@ORIGIN@" && here.indexOf("@ORIGIN@/") !== 0) return;
  if (Object.prototype.hasOwnProperty.call(window, "__MORROWDESK__")) return;
  var post = webview.postMessage.bind(webview);
  var pending = new Map();
  var nextId = 1;

  function invoke(cmd, args) {
    var id = nextId;
    var text;
    try {
      text = encode(cmd, args, id);
    } catch (e) {
      return Promise.reject(cannotSend(cmd, e));
    }
    nextId += 1;
    return new Promise(function (resolve, reject) {
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        post(text);
      } catch (e) {
        pending.delete(id);
        reject(new Error("'" + String(cmd) + "' cannot be sent: " + e));
      }
    });
  }
)JS";

constexpr std::string_view kWebView2Tail = R"JS(
  webview.addEventListener("message", function (event) {
    var message = event && event.data;
    if (!message || typeof message !== "object") return;
    if (Array.isArray(message.events)) {
      deliver(message.events);
      return;
    }
    if (typeof message.reply !== "number") return;
    var call = pending.get(message.reply);
    if (!call) return;
    pending.delete(message.reply);
    if (message.ok === true) {
      call.resolve(message.value);
    } else {
      call.reject(new Error(String(message.error)));
    }
  });
  document.addEventListener("DOMContentLoaded", function () {
    try {
      post(JSON.stringify({ ready: true }));
    } catch (e) {}
  }, { once: true });
})();
)JS";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::string config_json(const BridgeConfig& config) {
  Json settings = Json::object();
  settings["helpDocsUrl"] = config.help_docs_url;
  return to_json_text(settings);
}

// The configuration goes in last: its texts come from outside and are never searched for
// the other placeholders.
std::string assemble(std::string_view head, std::string_view tail, std::string_view placeholder, std::string_view value,
                     const BridgeConfig& config) {
  std::string script;
  script.append(head).append(kListeners).append(kDefineBridge).append(tail);
  replace_all(script, placeholder, value);
  replace_all(script, "@CONFIG@", config_json(config));
  return script;
}

}  // namespace

std::string webkit_bridge_script(const BridgeConfig& config) {
  return assemble(kWebKitHead, kWebKitTail, "@HANDLER@", kMessageHandlerName, config);
}

std::string webview2_bridge_script(const BridgeConfig& config) {
  return assemble(kWebView2Head, kWebView2Tail, "@ORIGIN@", kPageOrigin, config);
}

std::string event_delivery_script(const std::vector<std::pair<std::string, Json>>& events) {
  Json batch = Json::array();
  for (const auto& [name, payload] : events) batch.push_back(Json::array({name, payload}));
  return "window.__MORROWDESK_EVENTS__ && window.__MORROWDESK_EVENTS__(" + to_json_text(batch) + ");";
}

}  // namespace md::page
