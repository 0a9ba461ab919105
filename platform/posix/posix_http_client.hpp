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

// The HTTP client of the Linux build, on libcurl. Every exchange gets its own session,
// so any number of threads may send at once. The user's proxy settings come from the
// (stand-in) registry; there is no engine for automatic configuration here, so the
// manual values decide even when a setup script is named. Proxy variables of the
// environment are never used.
class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(Registry& registry);

  Result<HttpResponse> exchange(const HttpExchange& exchange) override;
  HttpProxySource proxy_source() override { return {&registry_, nullptr}; }

  // Ends every request in flight within about a second, and every later one at once,
  // with an error (the program is ending and nobody waits for answers any more).
  void cancel_all() { cancelled_ = true; }

 private:
  Registry& registry_;
  std::atomic<bool> cancelled_{false};
};

}  // namespace md::posix
