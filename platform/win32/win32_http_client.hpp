#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/ports/network.hpp"
#include "core/ports/proxy_resolver.hpp"
#include "platform/win32/win32_text.hpp"

namespace md {
class Registry;
}

namespace md::win32 {

// The HTTP client of the Windows program, on WinHTTP in asynchronous mode: the sending
// thread waits for each step with the time the request has left and the cancel event, so
// neither a silent server nor a slow one holds it past its time-out. Any number of
// threads may send at once.
//
// One exchange is one hop: WinHTTP follows no redirect itself, so each hop gets its own
// proxy choice. The user's manual proxy values come from the registry, the automatic ones
// (auto-detect and the setup script) from the resolver, which also runs the
// configuration. A hop through a proxy goes through a session opened with that named
// proxy, a direct hop through a session without one. Sessions (and so their connections)
// are kept per proxy for the client's life.
class WinHttpClient final : public HttpClient {
 public:
  // `auto_proxy` runs automatic proxy configuration and must outlive the client; without
  // one the client uses the system's (WinHttpAutoProxy).
  explicit WinHttpClient(Registry& registry, AutoProxyResolver* auto_proxy = nullptr);
  // No request may be in flight any more.
  ~WinHttpClient() override;
  WinHttpClient(const WinHttpClient&) = delete;
  WinHttpClient& operator=(const WinHttpClient&) = delete;

  Result<HttpResponse> exchange(const HttpExchange& request) override;
  HttpProxySource proxy_source() override { return {&registry_, auto_proxy_}; }

  // Ends every request in flight at once, and every later one before it starts, with an
  // error (the program is ending and nobody waits for answers any more).
  void cancel_all();

 private:
  // The session for one proxy ("host:port"), or for direct connections (empty text).
  Result<void*> session_for(const std::string& proxy);

  Registry& registry_;
  std::unique_ptr<AutoProxyResolver> own_auto_proxy_;  // when none was given
  AutoProxyResolver* auto_proxy_;
  std::atomic<bool> cancelled_{false};
  UniqueHandle cancel_event_;  // manual reset: once set, it stays set
  std::mutex sessions_mutex_;
  std::map<std::string, void*> sessions_;
};

}  // namespace md::win32
