/*
 * Runs a request as a series of single exchanges, changing the address, and where needed the
 * method and body, after each redirect. The proxy settings and the deadline are fixed before the
 * first hop and shared by them all.
 */
#include "core/http/http_session.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "core/http/proxy.hpp"
#include "core/ports/proxy_resolver.hpp"

namespace md {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Whether the hop after a `status` redirect is a GET without a body.
bool becomes_get(int status, const std::string& method) {
  if (status == 303) return method != "HEAD" && method != "GET";
  if (status == 301 || status == 302) return method == "POST";
  return false;
}

}  // namespace

Result<HttpResponse> send_following_redirects(HttpClient& http, const HttpRequest& request) {
  HttpExchange hop;
  // Copies the request part into the exchange, so redirects alter `hop` while the caller's request
  // stays as it was.
  static_cast<HttpRequest&>(hop) = request;
  hop.deadline = SteadyClock::now() + request.timeout;
  hop.max_body_bytes = kMaxHttpBodyBytes;

  const HttpProxySource source = http.proxy_source();
  ProxySettings settings = source.registry != nullptr ? read_proxy_settings(*source.registry) : ProxySettings{};
  // The system keeps whether the setup script is in use beside its address, so its answer
  // replaces the address the registry holds.
  if (source.automatic != nullptr) settings.automatic = source.automatic->user_settings();
  const SteadyClock::time_point deadline = hop.deadline;
  // The callback refers to locals of this function, so `exchange` must not keep it beyond the
  // call. With 8 seconds left, automatic configuration gets 4; once the deadline has passed, the
  // minimum of 1 ms avoids a zero or negative timeout.
  hop.proxy_for = [&settings, &source, deadline](std::string_view url) {
    const auto half_left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()) / 2;
    return choose_proxy(settings, url, source.automatic, std::max(half_left, std::chrono::milliseconds(1)));
  };

  for (int redirects = 0;; ++redirects) {
    Result<HttpResponse> answer = http.exchange(hop);
    if (!answer) return answer;
    HttpResponse& response = answer.value();
    if (!is_redirect_status(response.status) || !response.location) return answer;
    // Tested after the answer has arrived: ten redirects are followed, and an eleventh redirect
    // answer is the error.
    if (redirects == kMaxHttpRedirects) {
      return fail("too many redirects (more than " + std::to_string(kMaxHttpRedirects) + ")");
    }
    // The location is taken as it stands, so the client has to deliver it as a complete address.
    hop.url = std::move(*response.location);
    if (becomes_get(response.status, hop.method)) {
      hop.method = "GET";
      hop.body.clear();
    }
  }
}

}  // namespace md
