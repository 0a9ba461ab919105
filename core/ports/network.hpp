#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/util/result.hpp"

namespace md {

class AutoProxyResolver;
class Registry;

// Opens (and at once closes) a TCP connection to tell whether something listens.
class TcpConnector {
 public:
  virtual ~TcpConnector() = default;
  // `address` is a numeric IPv4 address; false on any failure or when `timeout` passes.
  virtual bool can_connect(std::string_view address, std::uint16_t port, std::chrono::milliseconds timeout) = 0;
};

// A request as the services make it. It is sent with send_following_redirects
// (core/http/http_session.hpp), which follows redirects, bounds the body and chooses the
// proxy of every hop by the user's settings.
struct HttpRequest {
  std::string method;  // "GET", "HEAD" or "POST"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds timeout{3000};  // for the whole request, redirects included
  // false: the answer is complete as soon as its status line and headers have arrived;
  // the body is neither waited for nor kept.
  bool read_body = true;
};

struct HttpResponse {
  int status = 0;
  std::string body;
  // Of an exchange's answer with a redirect status: the address its Location header sends
  // the client to, read against the exchange's address by the client's own rules (a
  // relative reference made absolute). Nothing when the answer names none; a Location the
  // client cannot read either fails the exchange or leaves this empty, as its library
  // does (WinHTTP fails, libcurl answers the redirect as it is).
  std::optional<std::string> location;
};

// The statuses whose Location is followed: 301, 302, 303, 307 and 308.
inline bool is_redirect_status(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One hop of a request: one address, one answer, no redirect followed. `url`, `method`
// and `body` are this hop's; `timeout` stays the whole request's (the error texts name it)
// and `read_body` the caller's.
struct HttpExchange : HttpRequest {
  // When the whole request runs out of time: the exchange ends by then with an error, and
  // one that starts after it fails at once.
  std::chrono::steady_clock::time_point deadline;
  // A body longer than this ends the exchange with the error "response body too large",
  // as soon as the answer declares it or its bytes pass the limit: nothing beyond it is
  // waited for or kept.
  std::size_t max_body_bytes = 0;
  // The proxy for the exchange's address ("host:port", or nothing for a direct
  // connection), asked once per exchange when the client has the address as it goes on
  // the wire. Empty: direct.
  std::function<std::optional<std::string>(std::string_view url)> proxy_for;
};

// Where the user's proxy settings for a request come from.
struct HttpProxySource {
  // Holds the manual proxy values and the setup script's address (read_proxy_settings in
  // core/http/proxy.hpp). Nothing: every hop goes direct.
  Registry* registry = nullptr;
  // Automatic configuration (a setup script, or one found on the network) as the client
  // can run it. When there is one, whether it is in use comes from it, not from the
  // registry. Nothing where the client runs none: the manual values then decide even
  // when a setup script is named.
  AutoProxyResolver* automatic = nullptr;
};

// One HTTP exchange at a time, on the system's HTTP library. Each exchange stands alone
// (nothing is shared between them but connections), so one client serves every thread.
class HttpClient {
 public:
  virtual ~HttpClient() = default;

  // Sends one hop and returns its answer, whatever its status; an error text when none
  // came, the deadline passed or the body was too long. A redirect is not followed: its
  // answer comes back with `location`, and its own body is read to its end under the
  // same limits (libcurl) or left unread (WinHTTP). Otherwise the body is read only for
  // `read_body` and a method other than HEAD.
  virtual Result<HttpResponse> exchange(const HttpExchange& exchange) = 0;

  // Read once for each request, before its first hop.
  virtual HttpProxySource proxy_source() = 0;
};

}  // namespace md
