#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/util/result.hpp"

namespace md {

// Opens (and at once closes) a TCP connection to tell whether something listens.
class TcpConnector {
 public:
  virtual ~TcpConnector() = default;
  // `address` is a numeric IPv4 address; false on any failure or when `timeout` passes.
  virtual bool can_connect(std::string_view address, std::uint16_t port, std::chrono::milliseconds timeout) = 0;
};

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
};

// Each request stands alone (nothing is shared between requests but connections), so
// one client serves every thread. Redirects are followed (at most 10), and a body larger
// than a few megabytes ends the request with an error. Every address, each redirect hop
// on its own, goes through the proxy the user's settings choose for it (choose_proxy in
// core/net/proxy.hpp): automatic configuration (a setup script, or one found on the
// network) where the client can run it and it answers, the manual proxy otherwise.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Any response counts as a response, whatever its status; an error text when none came.
  virtual Result<HttpResponse> send(const HttpRequest& request) = 0;
};

}  // namespace md
