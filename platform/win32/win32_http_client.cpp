#include "platform/win32/win32_http_client.hpp"

#include <windows.h>
#include <shlwapi.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/context/product.hpp"
#include "core/http/proxy_logon.hpp"
#include "core/http/url.hpp"
#include "core/text/utf8.hpp"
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

// The texts WinHTTP's own error codes stand for; the system knows none of them.
std::string winhttp_error_text(DWORD code) {
  const char* text = nullptr;
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      text = "the operation timed out";
      break;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      text = "the server name could not be resolved";
      break;
    case ERROR_WINHTTP_CANNOT_CONNECT:
      text = "the connection was refused or could not be made";
      break;
    case ERROR_WINHTTP_CONNECTION_ERROR:
      text = "the connection was reset or closed";
      break;
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      text = "the answer is not valid HTTP";
      break;
    case ERROR_WINHTTP_INVALID_URL:
      text = "the address is not valid";
      break;
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      text = "the address is not http or https";
      break;
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      text = "the operation was cancelled";
      break;
    case ERROR_WINHTTP_SECURE_FAILURE:
      text = "the secure connection failed (certificate or TLS)";
      break;
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      text = "the server's certificate has expired or is not yet valid";
      break;
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      text = "the server's certificate is for another name";
      break;
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      text = "the server's certificate is not from a trusted authority";
      break;
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
      text = "the server's certificate has been revoked";
      break;
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
      text = "the server's certificate is not valid";
      break;
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      text = "the secure channel failed";
      break;
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
      text = "the server asks for a client certificate";
      break;
    case ERROR_WINHTTP_INTERNAL_ERROR:
      text = "WinHTTP failed internally";
      break;
    default:
      break;
  }
  if (text == nullptr) return system_error_text(code);
  return std::string(text) + " (error " + std::to_string(code) + ")";
}

// The first thing wrong with the server's certificate, as the secure-failure flags tell it.
std::string secure_failure_text(DWORD flags) {
  struct Reason {
    DWORD flag;
    const char* text;
  };
  static constexpr Reason kReasons[] = {
      {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, "the server's certificate is not from a trusted authority"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, "the server's certificate is for another name"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, "the server's certificate has expired or is not yet valid"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, "the server's certificate has been revoked"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED, "the revocation of the server's certificate could not be checked"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE, "the server's certificate is not meant for servers"},
      {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, "the server's certificate is not valid"},
      {WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR, "the secure channel failed"},
  };
  for (const Reason& reason : kReasons) {
    if ((flags & reason.flag) != 0) {
      return std::string(reason.text) + " (error " + std::to_string(ERROR_WINHTTP_SECURE_FAILURE) + ")";
    }
  }
  return winhttp_error_text(ERROR_WINHTTP_SECURE_FAILURE);
}

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

bool is_blank_or_control(unsigned char c) { return c <= 0x20 || c == 0x7F; }

// An address as it goes on the wire: blanks and controls around it dropped (as the
// address parser does), the fragment (which never leaves the client) cut, and bytes that
// may not appear in a request line (spaces, controls, anything outside ASCII) escaped.
std::string wire_address(std::string_view url) {
  while (!url.empty() && is_blank_or_control(static_cast<unsigned char>(url.front()))) url.remove_prefix(1);
  while (!url.empty() && is_blank_or_control(static_cast<unsigned char>(url.back()))) url.remove_suffix(1);
  url = url.substr(0, url.find('#'));
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_blank_or_control(byte) || byte >= 0x80) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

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
  const Clock::time_point deadline = request.deadline;
  if (!cancel_event_.valid()) return fail("could not create an HTTP session: " + system_error_text(ERROR_OUTOFMEMORY));
  if (!is_token(request.method)) return fail("not an HTTP method: \"" + utf8::decode_lossy(request.method) + "\"");
  struct Header {
    std::wstring line;
    bool empty;
  };
  std::vector<Header> headers;
  for (const auto& [name, value] : request.headers) {
    if (!is_token(name) || value.find_first_of("\r\n", 0, 3) != std::string::npos) {
      return fail("not a valid request header: \"" + utf8::decode_lossy(name) + "\"");
    }
    auto line = to_wide(std::string(name).append(": ").append(value));
    if (!line) return fail("not a valid request header: \"" + utf8::decode_lossy(name) + "\"");
    headers.push_back({std::move(line).value(), value.empty()});
  }
  if (request.body.size() > MAXDWORD) return fail("request body too large");
  const std::string& method = request.method;
  const std::string url = wire_address(request.url);
  const auto target = target_of(url);
  if (!target) return fail("not a web address: \"" + utf8::decode_lossy(url) + "\"");
  const std::optional<std::string> proxy = request.proxy_for ? request.proxy_for(url) : std::nullopt;
  auto session = session_for(proxy.value_or(""));
  if (!session) return fail(session.error());
  const std::string where = proxy ? target->authority + " through the proxy " + *proxy : target->authority;

  const InternetHandle connection(
      winhttp().Connect(static_cast<HINTERNET>(session.value()), target->host.c_str(), target->port, 0));
  if (connection.get() == nullptr) {
    return fail("could not connect to " + where + ": " + winhttp_error_text(::GetLastError()));
  }
  const auto wide_method = to_wide(method).value();  // a token: ASCII
  // WinHTTP closes the handle before the exchange is released (declared in this order).
  const ExchangeRef ref(new Exchange(request.body));
  Exchange& exchange = *ref.exchange;
  if (!exchange.ready()) return fail("could not send the request: " + system_error_text(ERROR_OUTOFMEMORY));
  const InternetHandle handle(winhttp().OpenRequest(connection.get(), wide_method.c_str(), target->path.c_str(),
                                                    nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                    target->secure ? WINHTTP_FLAG_SECURE : 0));
  if (handle.get() == nullptr) {
    return fail("could not send the request to " + where + ": " + winhttp_error_text(::GetLastError()));
  }
  HINTERNET const h = handle.get();
  auto option_error = [&](const char* what) {
    return fail("could not send the request to " + where + ": " + what + ": " + winhttp_error_text(::GetLastError()));
  };
  auto context = reinterpret_cast<DWORD_PTR>(&exchange);
  if (!winhttp().SetOption(h, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
    return option_error("context");
  }
  constexpr DWORD kNotifications =
      WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES | WINHTTP_CALLBACK_FLAG_SECURE_FAILURE;
  if (winhttp().SetStatusCallback(h, on_status, kNotifications, 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
    return option_error("callback");
  }
  exchange.retain();  // released by the handle's closing callback
  // Redirects are the caller's business (each hop its own proxy choice).
  DWORD redirects = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  if (!winhttp().SetOption(h, WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof redirects)) {
    return option_error("redirect policy");
  }
  // No cookies kept between requests and no Windows logon offered to any server (a proxy that
  // asks for one gets it below).
  DWORD features = WINHTTP_DISABLE_COOKIES;
  winhttp().SetOption(h, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
  DWORD logon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
  winhttp().SetOption(h, WINHTTP_OPTION_AUTOLOGON_POLICY, &logon, sizeof logon);
  // WinHTTP's own limits match the time left, so it gives up about when this thread does.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  const int limit = static_cast<int>(std::max<DWORD>(clamp_ms(left), 1));
  winhttp().SetTimeouts(h, limit, limit, limit, limit);
  // One header at a time: each replaces WinHTTP's own of that name, and an empty value
  // only removes it (as an empty header does with the other client; that there was none
  // to remove is no failure).
  for (const Header& header : headers) {
    if (header.empty) {
      winhttp().AddRequestHeaders(h, header.line.c_str(), static_cast<DWORD>(-1), WINHTTP_ADDREQ_FLAG_REPLACE);
    } else if (!winhttp().AddRequestHeaders(h, header.line.c_str(), static_cast<DWORD>(-1),
                                            WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
      return option_error("headers");
    }
  }

  // Waits for the step just started; an error text when it failed, timed out or was cancelled.
  auto wait = [&](const char* failed) -> std::optional<std::string> {
    const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    const HANDLE events[2] = {exchange.done_event(), cancel_event_.get()};
    const DWORD woke = ::WaitForMultipleObjects(2, events, FALSE, clamp_ms(remaining));
    if (woke == WAIT_OBJECT_0 + 1) return "the request was cancelled";
    if (woke != WAIT_OBJECT_0) {
      return "timed out after " + std::to_string(request.timeout.count()) + " milliseconds waiting for " + where;
    }
    const Exchange::Step step = exchange.last();
    if (step.status != WINHTTP_CALLBACK_STATUS_REQUEST_ERROR) return std::nullopt;
    if (step.error == ERROR_WINHTTP_TIMEOUT) {
      return "timed out after " + std::to_string(request.timeout.count()) + " milliseconds waiting for " + where;
    }
    if (step.error == ERROR_WINHTTP_SECURE_FAILURE) {
      return std::string(failed) + " " + where + ": " + secure_failure_text(exchange.secure_failure());
    }
    return std::string(failed) + " " + where + ": " + winhttp_error_text(step.error);
  };
  auto started = [&](BOOL ok, const char* failed) -> std::optional<std::string> {
    if (!ok) return std::string(failed) + " " + where + ": " + winhttp_error_text(::GetLastError());
    return wait(failed);
  };

  const bool has_body = !exchange.body().empty() || (method != "GET" && method != "HEAD");
  const auto size = static_cast<DWORD>(exchange.body().size());
  ProxyLogon proxy_logon = ProxyLogon::None;
  // Sends the request and waits for the answer's headers. With a logon for the proxy its
  // credentials are set before each send, and a send WinHTTP asks to repeat (a step of the
  // logon's handshake) is repeated a few times.
  auto send_and_receive = [&]() -> std::optional<std::string> {
    for (int resends = 0;; ++resends) {
      if (proxy_logon != ProxyLogon::None) {
        const DWORD scheme =
            proxy_logon == ProxyLogon::Negotiate ? WINHTTP_AUTH_SCHEME_NEGOTIATE : WINHTTP_AUTH_SCHEME_NTLM;
        // No name and no password: the logon of the user this program runs as.
        if (!winhttp().SetCredentials(h, WINHTTP_AUTH_TARGET_PROXY, scheme, nullptr, nullptr, nullptr)) {
          return "could not log on to the proxy " + proxy.value_or("") + ": " + winhttp_error_text(::GetLastError());
        }
      }
      // A body goes with the request (it stays in the exchange while WinHTTP sends it).
      auto error = started(winhttp().SendRequest(h, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                                 has_body ? const_cast<char*>(exchange.body().data()) : nullptr,
                                                 has_body ? size : 0, has_body ? size : 0, context),
                           "could not connect to");
      if (!error) error = started(winhttp().ReceiveResponse(h, nullptr), "no answer from");
      if (!error) return std::nullopt;
      const Exchange::Step step = exchange.last();
      const bool resend =
          step.status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR && step.error == ERROR_WINHTTP_RESEND_REQUEST;
      if (!resend || resends >= kMaxResends) return error;
    }
  };
  auto status_of_answer = [&]() -> Result<int> {
    DWORD status = 0;
    DWORD status_size = sizeof status;
    if (!winhttp().QueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                                &status, &status_size, WINHTTP_NO_HEADER_INDEX)) {
      return fail("no valid answer from " + where + ": " + winhttp_error_text(::GetLastError()));
    }
    return static_cast<int>(status);
  };

  if (auto error = send_and_receive()) return fail(*error);
  auto status = status_of_answer();
  if (!status) return status.failure();
  // A proxy that asks for the user's Windows logon gets it, once (see proxy_logon.hpp).
  if (status.value() == 407) {
    DWORD offered = 0;
    DWORD first = 0;
    DWORD auth_target = 0;
    const bool asked = winhttp().QueryAuthSchemes(h, &offered, &first, &auth_target) != FALSE &&
                       auth_target == WINHTTP_AUTH_TARGET_PROXY;
    proxy_logon =
        proxy_logon_answer(ProxyChallenge{.status = status.value(),
                                          .through_proxy = proxy.has_value(),
                                          .offers_negotiate = asked && (offered & WINHTTP_AUTH_SCHEME_NEGOTIATE) != 0,
                                          .offers_ntlm = asked && (offered & WINHTTP_AUTH_SCHEME_NTLM) != 0});
    if (proxy_logon != ProxyLogon::None) {
      // The logon goes to the proxy only: credentials are set for the proxy and no other.
      DWORD policy = WINHTTP_AUTOLOGON_SECURITY_LEVEL_LOW;
      winhttp().SetOption(h, WINHTTP_OPTION_AUTOLOGON_POLICY, &policy, sizeof policy);
      if (auto error = send_and_receive()) return fail(*error);
      status = status_of_answer();
      if (!status) return status.failure();
    }
  }
  HttpResponse response;
  response.status = status.value();
  // A redirect's target, read against this address; its body is not read.
  if (is_redirect_status(response.status)) {
    if (const auto location = header_text(h, WINHTTP_QUERY_LOCATION)) {
      const auto next = resolve(url, *location);
      if (!next) return fail("redirected to an address that cannot be read: \"" + to_utf8_lossy(*location) + "\"");
      response.location = wire_address(*next);
      return response;
    }
  }

  // The answer is complete without its body for HEAD and for callers that want none.
  if (!request.read_body || method == "HEAD") return response;
  if (const auto declared = content_length(h); declared && *declared > request.max_body_bytes) {
    return fail("response body too large");
  }
  while (true) {
    if (auto error =
            started(winhttp().ReadData(h, exchange.buffer(), kReadPiece, nullptr), "could not read the answer from")) {
      return fail(*error);
    }
    const DWORD got = exchange.last().bytes;
    if (got == 0) break;
    if (response.body.size() + got > request.max_body_bytes) return fail("response body too large");
    response.body.append(exchange.buffer(), got);
  }
  return response;
}

}  // namespace md::win32
