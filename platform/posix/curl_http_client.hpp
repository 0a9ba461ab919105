#pragma once

#include <atomic>
#include <cstddef>

#include "core/ports/network.hpp"

namespace md {
class Registry;
}

namespace md::posix {

// libcurl's process-wide set-up, made once in main before any thread starts.
class CurlGlobal {
 public:
  CurlGlobal();
  ~CurlGlobal();
  CurlGlobal(const CurlGlobal&) = delete;
  CurlGlobal& operator=(const CurlGlobal&) = delete;
};

// The HTTP client of the Linux build, on libcurl. Every request gets its own session,
// so any number of threads may send at once. The user's proxy settings are read from
// the (stand-in) registry for every request and applied per address, redirects
// included; proxy variables of the environment are never used.
class CurlHttpClient final : public HttpClient {
 public:
  static constexpr std::size_t kMaxBodyBytes = std::size_t{4} << 20;
  static constexpr int kMaxRedirects = 10;

  explicit CurlHttpClient(Registry& registry);

  Result<HttpResponse> send(const HttpRequest& request) override;

  // Ends every request in flight within about a second, and every later one at once,
  // with an error (the program is ending and nobody waits for answers any more).
  void cancel_all() { cancelled_ = true; }

 private:
  Registry& registry_;
  std::atomic<bool> cancelled_{false};
};

}  // namespace md::posix
