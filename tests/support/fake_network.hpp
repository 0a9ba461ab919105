#pragma once

// The network as a test sets it up: which loopback ports accept connections and what
// each HTTP request is answered with. Nothing leaves the process.

#include <cstdint>
#include <functional>
#include <mutex>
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

// Without a responder every request fails as if no network were there.
class FakeHttp final : public HttpClient {
 public:
  using Responder = std::function<Result<HttpResponse>(const HttpRequest&)>;

  Result<HttpResponse> send(const HttpRequest& request) override {
    Responder responder;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      responder = responder_;
    }
    if (!responder) return fail("The server name or address could not be resolved");
    return responder(request);
  }
  void respond_with(Responder responder) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
  }
  [[nodiscard]] std::vector<HttpRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  mutable std::mutex mutex_;
  Responder responder_;
  std::vector<HttpRequest> requests_;
};

}  // namespace md::test
