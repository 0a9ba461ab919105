#pragma once

#include <cstddef>

#include "core/ports/network.hpp"

namespace md {

// Redirects a request follows at most; the next one ends it with an error.
inline constexpr int kMaxHttpRedirects = 10;
// The longest body an answer may have (4 MiB); a longer one ends the request with the error
// "response body too large".
inline constexpr std::size_t kMaxHttpBodyBytes = std::size_t{4} << 20;

// Sends `request` through `http`, one exchange per hop, and returns the last hop's answer:
//  - An answer with a redirect status and a Location is followed to that address, at most
//    kMaxHttpRedirects times; the next one fails with "too many redirects (more than 10)".
//    A redirect status without a Location is the answer.
//  - 303 turns every method but HEAD (and GET) into GET, 301 and 302 turn POST into GET,
//    as browsers do; the body is then dropped. 307 and 308 keep method and body.
//  - `timeout` runs from here to the end of the last hop: every hop has the one deadline.
//  - A body longer than kMaxHttpBodyBytes ends the request with an error.
//  - The user's proxy settings are read once (the client's proxy_source), and every hop's
//    address goes through the proxy they choose for it (choose_proxy in
//    core/http/proxy.hpp). Automatic configuration, where the client runs it, gets half of
//    the time the request has left for each answer, so a network without a script to find
//    still leaves the request time to go out.
// Any answer counts, whatever its status; the error text of the failing hop otherwise.
Result<HttpResponse> send_following_redirects(HttpClient& http, const HttpRequest& request);

}  // namespace md
