#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace md {

// The user's choice of automatic proxy configuration, as Windows keeps it beside the
// manual proxy values.
struct AutoProxySettings {
  bool auto_detect = false;  // "Automatically detect settings": look for the network's script (WPAD)
  std::string script_url;    // "Use setup script": the address of the script (AutoConfigURL)
};

// What automatic configuration says about one address.
struct AutoProxyAnswer {
  // Connect without a proxy; the rest is then of no account.
  bool direct = false;
  // The proxies to use, in order, as the configuration writes them: "host:port", or
  // "scheme=host:port" for one scheme only. "DIRECT" among them stands for no proxy.
  std::vector<std::string> proxies;
  // Hosts that go direct all the same, written as the manual ProxyOverride list is.
  std::string bypass;
};

// Runs the automatic proxy configuration (the network's or the named setup script) for
// one address at a time. Any thread.
class AutoProxyResolver {
 public:
  virtual ~AutoProxyResolver() = default;
  // What the user has chosen at present; read for every request.
  virtual AutoProxySettings user_settings() = 0;
  // The answer of the configuration for `url` (an http or https address), looked for on
  // the network when `auto_detect` is set and taken from `script_url` when it is not
  // empty. Nothing when there is no answer: no script found on the network, the script
  // unreachable or failing, or `timeout` passed first.
  virtual std::optional<AutoProxyAnswer> resolve(std::string_view url, bool auto_detect, std::string_view script_url,
                                                 std::chrono::milliseconds timeout) = 0;
};

}  // namespace md
