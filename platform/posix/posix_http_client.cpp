#include "platform/posix/posix_http_client.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <curl/curl.h>

#include "core/context/product.hpp"
#include "core/http/request_rules.hpp"
#include "core/text/ascii.hpp"
#include "core/text/decimal.hpp"

namespace md::posix {
namespace {

using Clock = std::chrono::steady_clock;

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// What one exchange collects from libcurl's callbacks.
struct Transfer {
  bool keep_body = true;
  bool stop_after_headers = false;
  std::size_t max_body = 0;
  const std::atomic<bool>* cancelled = nullptr;

  std::string body;
  bool too_large = false;
  long status = 0;            // of the latest status line
  bool has_location = false;  // the latest response names a redirect target
  bool stopped_after_headers = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (!t.keep_body) return n;
  if (t.body.size() + n > t.max_body) {
    t.too_large = true;
    return 0;  // ends the transfer with a write error
  }
  t.body.append(data, n);
  return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // "HTTP/1.1 200 OK", "HTTP/2 404": a new response starts (after 1xx answers, too).
    t.status = 0;
    t.has_location = false;
    const std::size_t space = line.find(' ');
    if (space != std::string_view::npos && line.size() >= space + 4) {
      t.status = parse_decimal<std::uint16_t>(line.substr(space + 1, 3)).value_or(0);
    }
  } else if (ascii::starts_with_ignoring_case(line, "location:")) {
    t.has_location = true;
  } else if (line == "\r\n" || line == "\n") {
    // A redirect that names its target is read to its end; any other answer is complete
    // here for a caller that wants no body.
    const bool final_answer = t.status >= 200 && !(is_redirect_status(static_cast<int>(t.status)) && t.has_location);
    if (final_answer && t.stop_after_headers) {
      t.stopped_after_headers = true;
      return 0;  // the answer is complete for this caller; the body is not waited for
    }
  }
  return n;
}

int on_progress(void* user, curl_off_t /*dltotal*/, curl_off_t /*dlnow*/, curl_off_t /*ultotal*/,
                curl_off_t /*ulnow*/) {
  const auto& t = *static_cast<Transfer*>(user);
  return t.cancelled->load() ? 1 : 0;
}

}  // namespace

CurlGlobal::CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
CurlGlobal::~CurlGlobal() { curl_global_cleanup(); }

CurlHttpClient::CurlHttpClient(Registry& registry) : registry_(registry) {}

Result<HttpResponse> CurlHttpClient::exchange(const HttpExchange& exchange) {
  if (cancelled_) return fail("the request was cancelled");
  // Refused before anything is sent, as the other client refuses it.
  const auto url = checked_wire_address(exchange);
  if (!url) return url.failure();
  const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(exchange.deadline - Clock::now());
  if (remaining.count() <= 0) {
    return fail("Operation timed out after " + std::to_string(exchange.timeout.count()) + " milliseconds");
  }
  const std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return fail("could not create an HTTP session");
  CURL* const h = easy.get();
  const std::string user_agent = "morrowdesk-installer/" + std::string(kAppVersion);
  const std::string& method = exchange.method;

  Transfer t;
  t.keep_body = exchange.read_body;
  t.stop_after_headers = !exchange.read_body;
  t.max_body = exchange.max_body_bytes;
  t.cancelled = &cancelled_;
  std::array<char, CURL_ERROR_SIZE> error{};

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  auto add_header = [&headers](const std::string& line) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown != nullptr) {
      (void)headers.release();
      headers.reset(grown);
    }
  };
  for (const auto& [name, value] : exchange.headers) add_header(std::string(name).append(": ").append(value));

  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_URL, url.value().c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // one hop; the caller follows, each hop with its own proxy
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(remaining.count()));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error.data());
  curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  if (exchange.read_body) {
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(exchange.max_body_bytes));
  }
  // The proxy the user's settings choose for this address, or none at all (an empty text
  // also keeps libcurl from taking one from the environment).
  const std::optional<std::string> proxy =
      exchange.proxy_for ? exchange.proxy_for(url.value()) : std::optional<std::string>();
  const std::string proxy_url = proxy ? "http://" + *proxy : std::string();
  curl_easy_setopt(h, CURLOPT_PROXY, proxy_url.c_str());
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    if (method == "POST") {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
    } else {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, exchange.body.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(exchange.body.size()));
    add_header("Expect:");  // no waiting for "100 Continue" before the body goes out
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  const CURLcode code = curl_easy_perform(h);
  long status = t.status;
  if (!t.stopped_after_headers) {
    if (code != CURLE_OK) {
      if (t.too_large || code == CURLE_FILESIZE_EXCEEDED) return fail("response body too large");
      if (cancelled_) return fail("the request was cancelled");
      return fail(error[0] != '\0' ? std::string(error.data()) : std::string(curl_easy_strerror(code)));
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  }

  HttpResponse response;
  response.status = static_cast<int>(status);
  if (is_redirect_status(response.status)) {
    // libcurl's reading of the Location against this address; none when it names none
    // (or one libcurl cannot read).
    char* location = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    if (location != nullptr) response.location = std::string(location);
  }
  if (exchange.read_body) response.body = std::move(t.body);
  return response;
}

}  // namespace md::posix
