#include "platform/win32/win32_proxy_resolver.hpp"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/context/product.hpp"
#include "platform/win32/win32_text.hpp"
#include "platform/win32/winhttp_api.hpp"

namespace md::win32 {
namespace {

using Clock = std::chrono::steady_clock;

// A text WinHTTP allocated for the caller, freed with GlobalFree.
class GlobalText {
 public:
  explicit GlobalText(LPWSTR text) : text_(text) {}
  ~GlobalText() {
    if (text_ != nullptr) ::GlobalFree(text_);
  }
  GlobalText(const GlobalText&) = delete;
  GlobalText& operator=(const GlobalText&) = delete;
  [[nodiscard]] std::string utf8() const { return text_ != nullptr ? to_utf8_lossy(text_) : std::string(); }

 private:
  LPWSTR text_;
};

// Milliseconds as WinHttpSetTimeouts takes them: at least 1, at most INT_MAX.
int timeout_value(std::chrono::milliseconds timeout) {
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 1, INT_MAX));
}

// The entries of WinHTTP's proxy list, which separates them by ";" or blanks.
std::vector<std::string> proxy_entries(const std::string& list) {
  std::vector<std::string> entries;
  std::string entry;
  for (const char c : list + ";") {
    if (c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (!entry.empty()) entries.push_back(std::move(entry));
      entry.clear();
    } else {
      entry += c;
    }
  }
  return entries;
}

// One question, shared by the thread that asks it and the thread that looks for the answer.
struct Lookup {
  std::wstring url;
  std::wstring script_url;  // empty: none
  bool auto_detect = false;
  Clock::time_point deadline;

  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::optional<AutoProxyAnswer> answer;
};

// WinHTTP's answer for the lookup's address, looked for on `session`.
std::optional<AutoProxyAnswer> ask_winhttp(const WinHttpApi& winhttp, HINTERNET session, const Lookup& lookup) {
  WINHTTP_AUTOPROXY_OPTIONS options{};
  if (lookup.auto_detect) {
    options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  if (!lookup.script_url.empty()) {
    options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = lookup.script_url.c_str();
  }
  // No Windows logon is offered to the script's server unless it asks for one.
  options.fAutoLogonIfChallenged = FALSE;
  WINHTTP_PROXY_INFO info{};
  BOOL found = FALSE;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(lookup.deadline - Clock::now());
    if (left.count() <= 0) break;
    const int limit = timeout_value(left);
    winhttp.SetTimeouts(session, limit, limit, limit, limit);
    found = winhttp.GetProxyForUrl(session, lookup.url.c_str(), &options, &info);
    if (found || ::GetLastError() != ERROR_WINHTTP_LOGIN_FAILURE || options.fAutoLogonIfChallenged) break;
    // The script's server wants to know who asks: once more with the user's logon.
    options.fAutoLogonIfChallenged = TRUE;
  }
  if (!found) return std::nullopt;

  const GlobalText proxy(info.lpszProxy);
  const GlobalText bypass(info.lpszProxyBypass);
  AutoProxyAnswer answer;
  if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NO_PROXY) {
    answer.direct = true;
    return answer;
  }
  if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY) return std::nullopt;
  answer.proxies = proxy_entries(proxy.utf8());
  if (answer.proxies.empty()) return std::nullopt;
  answer.bypass = bypass.utf8();
  return answer;
}

}  // namespace

// The sessions not in use, closed once the resolver and every thread still looking are done.
class WinHttpAutoProxy::Sessions {
 public:
  Sessions() = default;
  ~Sessions() {
    for (HINTERNET session : idle_) winhttp_api()->CloseHandle(session);
  }
  Sessions(const Sessions&) = delete;
  Sessions& operator=(const Sessions&) = delete;

  // A session to look for one answer on; null when none can be opened.
  HINTERNET take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        HINTERNET session = idle_.back();
        idle_.pop_back();
        return session;
      }
    }
    const std::wstring agent = L"morrowdesk-installer/" + to_wide(kAppVersion).value();
    // Synchronous, and without a proxy of its own: the script is fetched directly.
    return winhttp_api()->Open(agent.c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0);
  }
  void give_back(HINTERNET session) {
    std::lock_guard lock(mutex_);
    idle_.push_back(session);
  }

 private:
  std::mutex mutex_;
  std::vector<HINTERNET> idle_;
};

WinHttpAutoProxy::WinHttpAutoProxy() : sessions_(std::make_shared<Sessions>()) {}

WinHttpAutoProxy::~WinHttpAutoProxy() = default;

AutoProxySettings WinHttpAutoProxy::user_settings() {
  AutoProxySettings settings;
  const WinHttpApi* winhttp = winhttp_api();
  if (winhttp == nullptr) return settings;
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (!winhttp->GetIEProxyConfigForCurrentUser(&config)) return settings;
  const GlobalText script(config.lpszAutoConfigUrl);
  // The manual values are read from the registry as on every platform; only the two
  // automatic settings are taken from here.
  const GlobalText manual_proxy(config.lpszProxy);
  const GlobalText manual_bypass(config.lpszProxyBypass);
  settings.auto_detect = config.fAutoDetect != FALSE;
  settings.script_url = script.utf8();
  return settings;
}

std::optional<AutoProxyAnswer> WinHttpAutoProxy::resolve(std::string_view url, bool auto_detect,
                                                         std::string_view script_url,
                                                         std::chrono::milliseconds timeout) {
  if (winhttp_api() == nullptr || (!auto_detect && script_url.empty()) || timeout.count() <= 0) return std::nullopt;
  auto wide_url = to_wide(url);
  auto wide_script = to_wide(script_url);
  if (!wide_url || !wide_script) return std::nullopt;
  auto lookup = std::make_shared<Lookup>();
  lookup->url = std::move(wide_url).value();
  lookup->script_url = std::move(wide_script).value();
  lookup->auto_detect = auto_detect;
  lookup->deadline = Clock::now() + timeout;
  try {
    std::thread([lookup, sessions = sessions_] {
      std::optional<AutoProxyAnswer> answer;
      if (HINTERNET session = sessions->take()) {
        answer = ask_winhttp(*winhttp_api(), session, *lookup);
        sessions->give_back(session);
      }
      {
        std::lock_guard lock(lookup->mutex);
        lookup->answer = std::move(answer);
        lookup->done = true;
      }
      lookup->finished.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return std::nullopt;  // no thread to be had: no answer
  }
  std::unique_lock lock(lookup->mutex);
  if (!lookup->finished.wait_until(lock, lookup->deadline, [&] { return lookup->done; })) return std::nullopt;
  return std::move(lookup->answer);
}

}  // namespace md::win32
