#include "platform/win32/win32_http_client.hpp"

#include <windows.h>
#include <shlwapi.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/context/product.hpp"
#include "core/http/proxy_logon.hpp"
#include "core/http/request_rules.hpp"
#include "core/http/url.hpp"
#include "core/text/utf8.hpp"
#include "platform/win32/win32_http_errors.hpp"
#include "platform/win32/win32_proxy_resolver.hpp"
#include "platform/win32/winhttp_api.hpp"

namespace md::win32 {
namespace {

// The functions of WinHTTP, loaded from the system folder; send() makes sure they could be
// loaded before anything here uses them.
const WinHttpApi& winhttp() { return *winhttp_api(); }

using Clock = std::chrono::steady_clock;

constexpr DWORD kReadPiece = 64 * 1024;
// Sends WinHTTP may ask to repeat during a logon handshake.
constexpr int kMaxResends = 3;
// Room for a combined redirect address before asking for the size it needs.
constexpr std::size_t kFirstUrlBuffer = 2084;

// What the callbacks of one request handle report to the thread that waits for them.
// It lives on the heap until both that thread and the handle are done with it: after a
// time-out the thread leaves at once, while WinHTTP may still be sending the body from it
// or reading into its buffer until the handle's closing callback.
class Exchange {
 public:
  explicit Exchange(std::string body) : body_(std::move(body)), buffer_(kReadPiece) {}

  // The thread's reference, and one more for the handle once its callback is set.
  void retain() { owners_.fetch_add(1); }
  void release() {
    if (owners_.fetch_sub(1) == 1) delete this;
  }

  [[nodiscard]] bool ready() const { return done_.valid(); }
  [[nodiscard]] HANDLE done_event() const { return done_.get(); }
  [[nodiscard]] const std::string& body() const { return body_; }
  [[nodiscard]] char* buffer() { return buffer_.data(); }

  struct Step {
    DWORD status = 0;  // the callback status that ended the step
    DWORD error = 0;   // of WINHTTP_CALLBACK_STATUS_REQUEST_ERROR
    DWORD bytes = 0;   // of WINHTTP_CALLBACK_STATUS_READ_COMPLETE
  };

  void finish(Step step) {
    {
      std::lock_guard lock(mutex_);
      step_ = step;
    }
    ::SetEvent(done_.get());
  }
  Step last() {
    std::lock_guard lock(mutex_);
    return step_;
  }
  // What was wrong with the secure connection (WINHTTP_CALLBACK_STATUS_FLAG_...), told
  // before the step fails with ERROR_WINHTTP_SECURE_FAILURE.
  void note_secure_failure(DWORD flags) { secure_flags_ = flags; }
  [[nodiscard]] DWORD secure_failure() const { return secure_flags_; }

 private:
  ~Exchange() = default;

  std::atomic<int> owners_{1};
  UniqueHandle done_{::CreateEventW(nullptr, FALSE, FALSE, nullptr)};  // auto reset: one per step
  std::string body_;
  std::vector<char> buffer_;
  std::mutex mutex_;
  Step step_;
  std::atomic<DWORD> secure_flags_{0};
};

void CALLBACK on_status(HINTERNET /*handle*/, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  auto* exchange = reinterpret_cast<Exchange*>(context);
  if (exchange == nullptr) return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      exchange->release();
      return;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      exchange->finish({status, 0, 0});
      return;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      exchange->finish({status, 0, length});
      return;
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      if (info != nullptr && length >= sizeof(DWORD)) exchange->note_secure_failure(*static_cast<const DWORD*>(info));
      return;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      exchange->finish({status, static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError, 0});
      return;
    default:
      return;
  }
}

// A WinHTTP handle, closed once.
class InternetHandle {
 public:
  InternetHandle() = default;
  explicit InternetHandle(HINTERNET handle) : handle_(handle) {}
  ~InternetHandle() {
    if (handle_ != nullptr) winhttp().CloseHandle(handle_);
  }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  [[nodiscard]] HINTERNET get() const { return handle_; }

 private:
  HINTERNET handle_ = nullptr;
};

// The thread's reference to an exchange.
struct ExchangeRef {
  explicit ExchangeRef(Exchange* owned) : exchange(owned) {}
  ~ExchangeRef() { exchange->release(); }
  ExchangeRef(const ExchangeRef&) = delete;
  ExchangeRef& operator=(const ExchangeRef&) = delete;
  Exchange* exchange;
};

// The parts WinHTTP takes separately: host, port, and the path with its query.
struct Target {
  bool secure = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;
  std::string authority;  // "host:port", for messages
};

std::optional<Target> target_of(const std::string& url) {
  const auto parts = parse_url(url);
  if (!parts || parts->host.empty() || (parts->scheme != "http" && parts->scheme != "https")) return std::nullopt;
  auto wide = to_wide(url);
  if (!wide) return std::nullopt;
  URL_COMPONENTS components{};
  components.dwStructSize = sizeof components;
  components.dwSchemeLength = static_cast<DWORD>(-1);
  components.dwHostNameLength = static_cast<DWORD>(-1);
  components.dwUrlPathLength = static_cast<DWORD>(-1);
  components.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!winhttp().CrackUrl(wide.value().c_str(), static_cast<DWORD>(wide.value().size()), 0, &components)) {
    return std::nullopt;
  }
  if (components.nScheme != INTERNET_SCHEME_HTTP && components.nScheme != INTERNET_SCHEME_HTTPS) return std::nullopt;
  if (components.lpszHostName == nullptr || components.dwHostNameLength == 0) return std::nullopt;
  Target target;
  target.secure = components.nScheme == INTERNET_SCHEME_HTTPS;
  target.host.assign(components.lpszHostName, components.dwHostNameLength);
  target.port = components.nPort;
  if (components.lpszUrlPath != nullptr) target.path.assign(components.lpszUrlPath, components.dwUrlPathLength);
  if (components.lpszExtraInfo != nullptr) target.path.append(components.lpszExtraInfo, components.dwExtraInfoLength);
  if (target.path.empty() || target.path.front() != L'/') target.path.insert(0, L"/");
  target.authority = parts->host + ":" + std::to_string(effective_port(*parts));
  return target;
}

// The redirect target `location` read against the address it came from.
std::optional<std::string> resolve(const std::string& base, const std::wstring& location) {
  auto wide_base = to_wide(base);
  if (!wide_base) return std::nullopt;
  std::wstring combined(kFirstUrlBuffer, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto size = static_cast<DWORD>(combined.size());
    const HRESULT result = ::UrlCombineW(wide_base.value().c_str(), location.c_str(), combined.data(), &size, 0);
    if (SUCCEEDED(result)) {
      combined.resize(size);
      return to_utf8_lossy(combined);
    }
    if (result != E_POINTER) return std::nullopt;
    combined.resize(static_cast<std::size_t>(size) + 1);  // the size needed
  }
  return std::nullopt;
}

std::optional<std::wstring> header_text(HINTERNET request, DWORD query) {
  DWORD size = 0;
  winhttp().QueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                         WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (!winhttp().QueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                              WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  text.resize(size / sizeof(wchar_t));
  return text;
}

// The declared length of the body, when the answer declares one that can be read.
std::optional<std::uint64_t> content_length(HINTERNET request) {
  const auto text = header_text(request, WINHTTP_QUERY_CONTENT_LENGTH);
  if (!text || text->empty() || text->size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (const wchar_t c : *text) {
    if (c < L'0' || c > L'9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - L'0');
  }
  return value;
}

DWORD clamp_ms(std::chrono::milliseconds ms) {
  return static_cast<DWORD>(std::clamp<long long>(ms.count(), 0, INT_MAX));
}

// A request header as WinHTTP takes it: "Name: value", and whether the value is empty.
struct Header {
  std::wstring line;
  bool empty;
};

Result<std::vector<Header>> wide_headers(const HttpExchange& request) {
  std::vector<Header> headers;
  for (const auto& [name, value] : request.headers) {
    auto line = to_wide(std::string(name).append(": ").append(value));
    if (!line) return fail("not a valid request header: \"" + utf8::decode_lossy(name) + "\"");
    headers.push_back({std::move(line).value(), value.empty()});
  }
  return headers;
}

// The steps of one exchange on its open request handle, each waiting with the time the
// request has left and the client's cancel event. Errors name `where` ("host:port", and
// the proxy the hop goes through).
class Hop {
 public:
  Hop(const HttpExchange& request, HINTERNET handle, Exchange& exchange, HANDLE cancel_event,
      std::optional<std::string> proxy, std::string where)
      : request_(request),
        h_(handle),
        exchange_(exchange),
        cancel_event_(cancel_event),
        proxy_(std::move(proxy)),
        where_(std::move(where)),
        context_(reinterpret_cast<DWORD_PTR>(&exchange)) {}

  // Ties the handle to the exchange and sets what every request of the program has: no
  // redirects followed, no cookies, no logon offered to servers, WinHTTP's time limits, and
  // the request's headers.
  std::optional<std::string> set_options(const std::vector<Header>& headers) const {
    auto option_error = [&](const char* what) {
      return "could not send the request to " + where_ + ": " + what + ": " + winhttp_error_text(::GetLastError());
    };
    DWORD_PTR context = context_;
    if (!winhttp().SetOption(h_, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
      return option_error("context");
    }
    constexpr DWORD kNotifications =
        WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES | WINHTTP_CALLBACK_FLAG_SECURE_FAILURE;
    if (winhttp().SetStatusCallback(h_, on_status, kNotifications, 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
      return option_error("callback");
    }
    exchange_.retain();  // released by the handle's closing callback
    // Redirects are the caller's business (each hop its own proxy choice).
    DWORD redirects = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    if (!winhttp().SetOption(h_, WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof redirects)) {
      return option_error("redirect policy");
    }
    // No cookies kept between requests and no Windows logon offered to any server (a proxy
    // that asks for one gets it in send()).
    DWORD features = WINHTTP_DISABLE_COOKIES;
    winhttp().SetOption(h_, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
    DWORD logon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
    winhttp().SetOption(h_, WINHTTP_OPTION_AUTOLOGON_POLICY, &logon, sizeof logon);
    // WinHTTP's own limits match the time left, so it gives up about when this thread does.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(request_.deadline - Clock::now());
    const int limit = static_cast<int>(std::max<DWORD>(clamp_ms(left), 1));
    winhttp().SetTimeouts(h_, limit, limit, limit, limit);
    // One header at a time: each replaces WinHTTP's own of that name, and an empty value
    // only removes it (as an empty header does with the other client; that there was none
    // to remove is no failure).
    for (const Header& header : headers) {
      if (header.empty) {
        winhttp().AddRequestHeaders(h_, header.line.c_str(), static_cast<DWORD>(-1), WINHTTP_ADDREQ_FLAG_REPLACE);
      } else if (!winhttp().AddRequestHeaders(h_, header.line.c_str(), static_cast<DWORD>(-1),
                                              WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
        return option_error("headers");
      }
    }
    return std::nullopt;
  }

  // Sends the request and returns the status of its answer. A proxy that asks for the
  // user's Windows logon gets it, once (see proxy_logon.hpp), and the request goes again.
  Result<int> send() {
    if (auto error = send_and_receive()) return fail(*error);
    auto status = status_of_answer();
    if (!status || status.value() != 407) return status;
    DWORD offered = 0;
    DWORD first = 0;
    DWORD auth_target = 0;
    const bool asked = winhttp().QueryAuthSchemes(h_, &offered, &first, &auth_target) != FALSE &&
                       auth_target == WINHTTP_AUTH_TARGET_PROXY;
    proxy_logon_ =
        proxy_logon_answer(ProxyChallenge{.status = status.value(),
                                          .through_proxy = proxy_.has_value(),
                                          .offers_negotiate = asked && (offered & WINHTTP_AUTH_SCHEME_NEGOTIATE) != 0,
                                          .offers_ntlm = asked && (offered & WINHTTP_AUTH_SCHEME_NTLM) != 0});
    if (proxy_logon_ == ProxyLogon::None) return status;
    // The logon goes to the proxy only: credentials are set for the proxy and no other.
    DWORD policy = WINHTTP_AUTOLOGON_SECURITY_LEVEL_LOW;
    winhttp().SetOption(h_, WINHTTP_OPTION_AUTOLOGON_POLICY, &policy, sizeof policy);
    if (auto error = send_and_receive()) return fail(*error);
    return status_of_answer();
  }

  // The Location of a redirect read against `url` (nothing when the answer names none).
  Result<std::optional<std::string>> location(const std::string& url) const {
    const auto location = header_text(h_, WINHTTP_QUERY_LOCATION);
    if (!location) return std::optional<std::string>();
    const auto next = resolve(url, *location);
    if (!next) return fail("redirected to an address that cannot be read: \"" + to_utf8_lossy(*location) + "\"");
    return std::optional<std::string>(wire_address(*next));
  }

  // The answer's body, up to the request's limit.
  Result<std::string> read_body() const {
    if (const auto declared = content_length(h_); declared && *declared > request_.max_body_bytes) {
      return fail("response body too large");
    }
    std::string body;
    while (true) {
      if (auto error = started(winhttp().ReadData(h_, exchange_.buffer(), kReadPiece, nullptr),
                               "could not read the answer from")) {
        return fail(*error);
      }
      const DWORD got = exchange_.last().bytes;
      if (got == 0) break;
      if (body.size() + got > request_.max_body_bytes) return fail("response body too large");
      body.append(exchange_.buffer(), got);
    }
    return body;
  }

 private:
  // Waits for the step just started; an error text when it failed, timed out or was cancelled.
  std::optional<std::string> wait(const char* failed) const {
    const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(request_.deadline - Clock::now());
    const HANDLE events[2] = {exchange_.done_event(), cancel_event_};
    const DWORD woke = ::WaitForMultipleObjects(2, events, FALSE, clamp_ms(remaining));
    if (woke == WAIT_OBJECT_0 + 1) return "the request was cancelled";
    if (woke != WAIT_OBJECT_0) return timed_out();
    const Exchange::Step step = exchange_.last();
    if (step.status != WINHTTP_CALLBACK_STATUS_REQUEST_ERROR) return std::nullopt;
    if (step.error == ERROR_WINHTTP_TIMEOUT) return timed_out();
    if (step.error == ERROR_WINHTTP_SECURE_FAILURE) {
      return std::string(failed) + " " + where_ + ": " + secure_failure_text(exchange_.secure_failure());
    }
    return std::string(failed) + " " + where_ + ": " + winhttp_error_text(step.error);
  }
  std::string timed_out() const {
    return "timed out after " + std::to_string(request_.timeout.count()) + " milliseconds waiting for " + where_;
  }
  std::optional<std::string> started(BOOL ok, const char* failed) const {
    if (!ok) return std::string(failed) + " " + where_ + ": " + winhttp_error_text(::GetLastError());
    return wait(failed);
  }

  // Sends the request and waits for the answer's headers. With a logon for the proxy its
  // credentials are set before each send, and a send WinHTTP asks to repeat (a step of the
  // logon's handshake) is repeated a few times.
  std::optional<std::string> send_and_receive() const {
    const bool has_body = !exchange_.body().empty() || (request_.method != "GET" && request_.method != "HEAD");
    const auto size = static_cast<DWORD>(exchange_.body().size());
    for (int resends = 0;; ++resends) {
      if (proxy_logon_ != ProxyLogon::None) {
        const DWORD scheme =
            proxy_logon_ == ProxyLogon::Negotiate ? WINHTTP_AUTH_SCHEME_NEGOTIATE : WINHTTP_AUTH_SCHEME_NTLM;
        // No name and no password: the logon of the user this program runs as.
        if (!winhttp().SetCredentials(h_, WINHTTP_AUTH_TARGET_PROXY, scheme, nullptr, nullptr, nullptr)) {
          return "could not log on to the proxy " + proxy_.value_or("") + ": " + winhttp_error_text(::GetLastError());
        }
      }
      // A body goes with the request (it stays in the exchange while WinHTTP sends it).
      auto error = started(winhttp().SendRequest(h_, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                                 has_body ? const_cast<char*>(exchange_.body().data()) : nullptr,
                                                 has_body ? size : 0, has_body ? size : 0, context_),
                           "could not connect to");
      if (!error) error = started(winhttp().ReceiveResponse(h_, nullptr), "no answer from");
      if (!error) return std::nullopt;
      const Exchange::Step step = exchange_.last();
      const bool resend =
          step.status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR && step.error == ERROR_WINHTTP_RESEND_REQUEST;
      if (!resend || resends >= kMaxResends) return error;
    }
  }

  Result<int> status_of_answer() const {
    DWORD status = 0;
    DWORD status_size = sizeof status;
    if (!winhttp().QueryHeaders(h_, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                                &status, &status_size, WINHTTP_NO_HEADER_INDEX)) {
      return fail("no valid answer from " + where_ + ": " + winhttp_error_text(::GetLastError()));
    }
    return static_cast<int>(status);
  }

  const HttpExchange& request_;
  HINTERNET h_;
  Exchange& exchange_;
  HANDLE cancel_event_;
  std::optional<std::string> proxy_;
  std::string where_;
  DWORD_PTR context_;
  ProxyLogon proxy_logon_ = ProxyLogon::None;
};

}  // namespace

WinHttpClient::WinHttpClient(Registry& registry, AutoProxyResolver* auto_proxy)
    : registry_(registry),
      own_auto_proxy_(auto_proxy == nullptr ? std::make_unique<WinHttpAutoProxy>() : nullptr),
      auto_proxy_(auto_proxy == nullptr ? own_auto_proxy_.get() : auto_proxy),
      cancel_event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

WinHttpClient::~WinHttpClient() {
  for (const auto& [proxy, session] : sessions_) winhttp().CloseHandle(session);
}

void WinHttpClient::cancel_all() {
  cancelled_ = true;
  ::SetEvent(cancel_event_.get());
}

Result<void*> WinHttpClient::session_for(const std::string& proxy) {
  std::lock_guard lock(sessions_mutex_);
  if (const auto found = sessions_.find(proxy); found != sessions_.end()) return found->second;
  const std::wstring agent = L"morrowdesk-installer/" + to_wide(kAppVersion).value();
  const std::wstring wide_proxy = to_wide(proxy).value();  // "host:port" from the proxy rules: ASCII
  // With a named proxy WinHTTP would still go direct to loopback addresses on its own;
  // "<-loopback>" stops that, since the proxy rules already chose this proxy for the address.
  HINTERNET session = proxy.empty() ? winhttp().Open(agent.c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                                     WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC)
                                    : winhttp().Open(agent.c_str(), WINHTTP_ACCESS_TYPE_NAMED_PROXY, wide_proxy.c_str(),
                                                     L"<-loopback>", WINHTTP_FLAG_ASYNC);
  if (session == nullptr) return fail("could not open an HTTP session: " + winhttp_error_text(::GetLastError()));
  // TLS 1.2 is not among the defaults of older Windows; 1.3 only where the system has it.
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (!winhttp().SetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    winhttp().SetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
  }
  sessions_.emplace(proxy, session);
  return static_cast<void*>(session);
}

Result<HttpResponse> WinHttpClient::exchange(const HttpExchange& request) {
  if (cancelled_) return fail("the request was cancelled");
  if (std::string error; winhttp_api(&error) == nullptr) return fail("HTTP is not available: " + error);
  if (!cancel_event_.valid()) return fail("could not create an HTTP session: " + system_error_text(ERROR_OUTOFMEMORY));
  const auto url = checked_wire_address(request);
  if (!url) return url.failure();
  const auto headers = wide_headers(request);
  if (!headers) return headers.failure();
  if (request.body.size() > MAXDWORD) return fail("request body too large");
  const auto target = target_of(url.value());
  if (!target) return fail("not a web address: \"" + utf8::decode_lossy(url.value()) + "\"");
  std::optional<std::string> proxy = request.proxy_for ? request.proxy_for(url.value()) : std::nullopt;
  auto session = session_for(proxy.value_or(""));
  if (!session) return fail(session.error());
  std::string where = proxy ? target->authority + " through the proxy " + *proxy : target->authority;

  // Open the request. WinHTTP closes its handle before the exchange is released (declared
  // in this order).
  const InternetHandle connection(
      winhttp().Connect(static_cast<HINTERNET>(session.value()), target->host.c_str(), target->port, 0));
  if (connection.get() == nullptr) {
    return fail("could not connect to " + where + ": " + winhttp_error_text(::GetLastError()));
  }
  const auto wide_method = to_wide(request.method).value();  // a token: ASCII
  const ExchangeRef ref(new Exchange(request.body));
  if (!ref.exchange->ready()) return fail("could not send the request: " + system_error_text(ERROR_OUTOFMEMORY));
  const InternetHandle handle(winhttp().OpenRequest(connection.get(), wide_method.c_str(), target->path.c_str(),
                                                    nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                    target->secure ? WINHTTP_FLAG_SECURE : 0));
  if (handle.get() == nullptr) {
    return fail("could not send the request to " + where + ": " + winhttp_error_text(::GetLastError()));
  }

  Hop hop(request, handle.get(), *ref.exchange, cancel_event_.get(), std::move(proxy), std::move(where));
  if (auto error = hop.set_options(headers.value())) return fail(*error);
  const auto status = hop.send();
  if (!status) return status.failure();
  HttpResponse response;
  response.status = status.value();
  // A redirect's target, read against this address; its body is not read.
  if (is_redirect_status(response.status)) {
    auto location = hop.location(url.value());
    if (!location) return location.failure();
    if (location.value()) {
      response.location = std::move(location).value();
      return response;
    }
  }
  // The answer is complete without its body for HEAD and for callers that want none.
  if (!request.read_body || request.method == "HEAD") return response;
  auto body = hop.read_body();
  if (!body) return body.failure();
  response.body = std::move(body).value();
  return response;
}

}  // namespace md::win32
