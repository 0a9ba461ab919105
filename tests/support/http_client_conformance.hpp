#pragma once

// The cases every HTTP client of the program passes, against servers of the test on
// loopback addresses: whole requests through send_following_redirects, as the program
// sends them, and single exchanges. Each client's test program runs them with its client:
//
//   INSTANTIATE_TEST_SUITE_P(Curl, HttpClientConformance, testing::Values(kind), test::CaseName{});

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/ports/network.hpp"
#include "support/loopback_http_server.hpp"

namespace md::test {

// One client as a case uses it, with the user's manual proxy values it reads.
class ClientUnderTest {
 public:
  virtual ~ClientUnderTest() = default;
  virtual HttpClient& client() = 0;
  // ProxyEnable, ProxyServer and ProxyOverride of the user's Internet settings.
  virtual void set_proxy(const std::string& enable, const std::string& server, const std::string& bypass) = 0;
  virtual void cancel_all() = 0;
};

// A client and the error texts that are its own.
struct HttpClientKind {
  const char* name;
  std::function<std::unique_ptr<ClientUnderTest>()> make;
  // How the error of a connection refused at "host:port" starts (empty: any text).
  std::function<std::string(const std::string& authority)> refused_prefix;
  // Whether the error of a connection closed without an answer names "host:port".
  bool closed_error_names_server = false;
  // The error of an exchange that starts after its deadline.
  std::function<std::string(std::chrono::milliseconds timeout, const std::string& authority)> past_deadline_error;
  // Whether such an exchange fails before anything is sent.
  bool past_deadline_sends_nothing = false;
};

void PrintTo(const HttpClientKind& kind, std::ostream* out);

// How long a case waits for an answer that should come much sooner; only a client that
// hangs reaches it.
inline constexpr std::chrono::seconds kAnswerBound{30};

HttpRequest http_request(std::string method, std::string url,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));
// One hop to `url` with `timeout` from now and the program's body limit.
HttpExchange single_hop(std::string url, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The request target a proxy sees, with a default port left out: a client may write
// "http://host:80/x" where the address said "http://host/x".
std::string without_default_port(std::string target);

// Sends on another thread and waits for the answer with kAnswerBound, so a client that
// hangs fails the test (and is cancelled) instead of stopping the run.
Result<HttpResponse> send_bounded(ClientUnderTest& under_test, const HttpRequest& request);
Result<HttpResponse> exchange_bounded(ClientUnderTest& under_test, const HttpExchange& hop);

// A proxy that answers "proxy" and a target on another loopback host that answers
// "direct", to see which way a request went.
struct ProxyAndTarget {
  ProxyAndTarget();
  [[nodiscard]] bool ok() const { return proxy.ok() && target.ok(); }

  LoopbackHttpServer proxy;
  LoopbackHttpServer target{"127.0.0.2"};
};

class HttpClientConformance : public testing::TestWithParam<HttpClientKind> {
 protected:
  void SetUp() override { under_test_ = GetParam().make(); }
  Result<HttpResponse> send(const HttpRequest& request) { return send_bounded(*under_test_, request); }
  Result<HttpResponse> exchange(const HttpExchange& hop) { return exchange_bounded(*under_test_, hop); }

  std::unique_ptr<ClientUnderTest> under_test_;
};

}  // namespace md::test
