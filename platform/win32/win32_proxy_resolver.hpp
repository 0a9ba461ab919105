#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "core/ports/proxy_resolver.hpp"

namespace md::win32 {

// Automatic proxy configuration as WinHTTP runs it. The user's choice comes from
// WinHttpGetIEProxyConfigForCurrentUser ("Automatically detect settings", "Use setup
// script"); the answer for an address from WinHttpGetProxyForUrl, which looks for the
// network's script by DHCP and DNS (WPAD) or downloads the named one, runs it, and keeps
// scripts and findings for a while itself. Nothing else is kept between requests.
//
// WinHttpGetProxyForUrl cannot be interrupted, and neither the search of the network nor
// (under Wine) the download of the script keeps to the session's time-outs. So each answer
// is looked for on a thread of its own, which the asking thread waits for no longer than
// its time-out; a thread left behind ends when WinHTTP gives up and only hands its session
// back. Sessions are kept for later answers, one per answer in flight, so the time-outs
// set for one do not change another's.
class WinHttpAutoProxy final : public AutoProxyResolver {
 public:
  WinHttpAutoProxy();
  ~WinHttpAutoProxy() override;
  WinHttpAutoProxy(const WinHttpAutoProxy&) = delete;
  WinHttpAutoProxy& operator=(const WinHttpAutoProxy&) = delete;

  AutoProxySettings user_settings() override;
  std::optional<AutoProxyAnswer> resolve(std::string_view url, bool auto_detect, std::string_view script_url,
                                         std::chrono::milliseconds timeout) override;

 private:
  class Sessions;
  // Shared with the threads still looking for an answer.
  std::shared_ptr<Sessions> sessions_;
};

}  // namespace md::win32
