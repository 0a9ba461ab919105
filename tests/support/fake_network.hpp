#pragma once

// The network as a test sets it up: which loopback ports accept connections and what
// each HTTP request is answered with. Nothing leaves the process.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/ports/network.hpp"

namespace md::test {

class FakeTcp final : public TcpConnector {
 public:
  struct Attempt {
    std::string address;
    std::uint16_t port;
  };

  bool can_connect(std::string_view address, std::uint16_t port, std::chrono::milliseconds /*timeout*/) override {
    std::lock_guard lock(mutex_);
    attempts_.push_back({std::string(address), port});
    return listening_.contains(port);
  }
  void listen(std::uint16_t port) {
    std::lock_guard lock(mutex_);
    listening_.insert(port);
  }
  void close(std::uint16_t port) {
    std::lock_guard lock(mutex_);
    listening_.erase(port);
  }
  [[nodiscard]] std::vector<Attempt> attempts() const {
    std::lock_guard lock(mutex_);
    return attempts_;
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::uint16_t> listening_;
  std::vector<Attempt> attempts_;
};

// One exchange per call, answered by the test's responder; without one every exchange
// fails as if no network were there. Like the real clients, it asks the exchange for the
// proxy of its address once, and keeps the answer.
class FakeHttp final : public HttpClient {
 public:
  using Responder = std::function<Result<HttpResponse>(const HttpExchange&)>;

  Result<HttpResponse> exchange(const HttpExchange& exchange) override {
    const std::optional<std::string> proxy =
        exchange.proxy_for ? exchange.proxy_for(exchange.url) : std::optional<std::string>();
    Responder responder;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(exchange);
      requests_.back().proxy_for = nullptr;  // refers to the sender's state
      proxies_.push_back(proxy);
      responder = responder_;
    }
    if (!responder) return fail("The server name or address could not be resolved");
    return responder(exchange);
  }
  HttpProxySource proxy_source() override {
    std::lock_guard lock(mutex_);
    return proxy_source_;
  }

  void respond_with(Responder responder) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
  }
  // Where the proxy settings come from; none unless a test sets them (every hop direct).
  void set_proxy_source(HttpProxySource source) {
    std::lock_guard lock(mutex_);
    proxy_source_ = source;
  }
  // Every exchange, in order.
  [[nodiscard]] std::vector<HttpExchange> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // The proxy each exchange was given, in the same order ("" for direct).
  [[nodiscard]] std::vector<std::string> proxies() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& proxy : proxies_) out.push_back(proxy.value_or(""));
    return out;
  }

 private:
  mutable std::mutex mutex_;
  Responder responder_;
  HttpProxySource proxy_source_;
  std::vector<HttpExchange> requests_;
  std::vector<std::optional<std::string>> proxies_;
};

}  // namespace md::test
