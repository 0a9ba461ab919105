#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/util/result.hpp"

namespace md {

class AppContext;

// Whether anything answers a HEAD request for `address` within 3 seconds (any status
// counts). Writes "probe <address> => ok|failed" to the install log.
bool probe_url(AppContext& app, std::string_view address);

// The address a reachability probe of `url` asks: its scheme, "://" and its host, nothing
// else (no user, port, path, query or fragment). Nothing when `url` is not an address.
std::optional<std::string> probe_address(std::string_view url);

// Whether the host of `url` answers at all (scheme and host only, so the scheme's default
// port). False without a request or a log line for a text that is not an address.
bool probe_origin(AppContext& app, std::string_view url);

// The address to download a script from: `path` below the script host when the open
// internet and the script host both answer, otherwise below the first mirror that answers.
// Fails with NoSourceReachable ("network_error") when neither mirror answers. Every probe
// and the decision go to the install log.
Result<std::string> pick_script_base(AppContext& app, std::string_view path);

}  // namespace md
