// The redirect, time, size and proxy rules of every request, over the fake client: one
// exchange per hop, answered from a script of hops.
#include "core/http/http_session.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/http/proxy.hpp"
#include "core/ports/proxy_resolver.hpp"
#include "support/case_name.hpp"
#include "support/fake_network.hpp"
#include "support/memory_registry.hpp"

namespace md::session_tests {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

HttpResponse answer(int status, std::string body = {}, std::optional<std::string> location = std::nullopt) {
  HttpResponse response;
  response.status = status;
  response.body = std::move(body);
  response.location = std::move(location);
  return response;
}

// Answers the exchanges in order from `hops`; an exchange past the last one fails.
void answer_in_order(test::FakeHttp& http, std::vector<Result<HttpResponse>> hops) {
  auto next = std::make_shared<std::size_t>(0);
  http.respond_with([hops = std::move(hops), next](const HttpExchange&) -> Result<HttpResponse> {
    if (*next >= hops.size()) return fail("no more hops in this test");
    return hops[(*next)++];
  });
}

HttpRequest request_of(std::string method, std::string url, std::string body = {}) {
  HttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.body = std::move(body);
  r.headers = {{"Content-Type", "application/json"}};
  r.timeout = 7000ms;
  return r;
}

// Which method and body the hop after a redirect has.
struct RedirectCase {
  const char* name;
  int status;
  const char* method;
  const char* next_method;
  bool keeps_body;
};

void PrintTo(const RedirectCase& c, std::ostream* out) { *out << c.name; }

class RedirectMethods : public testing::TestWithParam<RedirectCase> {};

TEST_P(RedirectMethods, NextHopHasTheMethodAndBodyTheStatusCallsFor) {
  const RedirectCase& c = GetParam();
  test::FakeHttp http;
  answer_in_order(http, {answer(c.status, "moved", "http://127.0.0.1:8/b?q=1"), answer(200, "done")});
  const HttpRequest request = request_of(c.method, "http://127.0.0.1:8/a", "{}");
  const auto r = send_following_redirects(http, request);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r.value().status, 200);
  EXPECT_EQ(r.value().body, "done");
  const auto hops = http.requests();
  ASSERT_EQ(hops.size(), 2U);
  EXPECT_EQ(hops[0].method, c.method);
  EXPECT_EQ(hops[0].url, "http://127.0.0.1:8/a");
  EXPECT_EQ(hops[0].body, "{}");
  EXPECT_EQ(hops[1].method, c.next_method);
  EXPECT_EQ(hops[1].url, "http://127.0.0.1:8/b?q=1");
  EXPECT_EQ(hops[1].body, c.keeps_body ? "{}" : "");
  // Everything else stays the caller's.
  EXPECT_EQ(hops[1].headers, request.headers);
  EXPECT_EQ(hops[1].timeout, request.timeout);
  EXPECT_EQ(hops[1].read_body, request.read_body);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, RedirectMethods, testing::Values(
    RedirectCase{"moved_get", 301, "GET", "GET", true},
    RedirectCase{"moved_head", 301, "HEAD", "HEAD", true},
    RedirectCase{"moved_post", 301, "POST", "GET", false},
    RedirectCase{"moved_put", 301, "PUT", "PUT", true},
    RedirectCase{"found_get", 302, "GET", "GET", true},
    RedirectCase{"found_head", 302, "HEAD", "HEAD", true},
    RedirectCase{"found_post", 302, "POST", "GET", false},
    RedirectCase{"found_put", 302, "PUT", "PUT", true},
    RedirectCase{"see_other_get", 303, "GET", "GET", true},
    RedirectCase{"see_other_head", 303, "HEAD", "HEAD", true},
    RedirectCase{"see_other_post", 303, "POST", "GET", false},
    RedirectCase{"see_other_put", 303, "PUT", "GET", false},
    RedirectCase{"temporary_get", 307, "GET", "GET", true},
    RedirectCase{"temporary_head", 307, "HEAD", "HEAD", true},
    RedirectCase{"temporary_post", 307, "POST", "POST", true},
    RedirectCase{"permanent_head", 308, "HEAD", "HEAD", true},
    RedirectCase{"permanent_post", 308, "POST", "POST", true},
    RedirectCase{"permanent_put", 308, "PUT", "PUT", true}),
    test::CaseName{});
// clang-format on

// Answers that end the request at once, whatever else they carry.
struct FinalCase {
  const char* name;
  Result<HttpResponse> first;
  // The request's outcome: the answer's status, or the error text.
  int status;
  const char* error;
};

void PrintTo(const FinalCase& c, std::ostream* out) { *out << c.name; }

class FinalAnswers : public testing::TestWithParam<FinalCase> {};

TEST_P(FinalAnswers, EndTheRequestAfterOneHop) {
  const FinalCase& c = GetParam();
  test::FakeHttp http;
  answer_in_order(http, {c.first, answer(200, "never asked for")});
  const auto r = send_following_redirects(http, request_of("GET", "http://127.0.0.1:8/a"));
  EXPECT_EQ(http.requests().size(), 1U);
  if (*c.error != '\0') {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    return;
  }
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r.value().status, c.status);
  EXPECT_EQ(r.value().body, c.first.value().body);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, FinalAnswers, testing::Values(
    FinalCase{"found_without_location", answer(302, "no target"), 302, ""},
    FinalCase{"permanent_without_location", answer(308, "no target"), 308, ""},
    FinalCase{"multiple_choices_with_location", answer(300, "pick", "http://127.0.0.1:8/b"), 300, ""},
    FinalCase{"not_modified_with_location", answer(304, "", "http://127.0.0.1:8/b"), 304, ""},
    FinalCase{"created_with_location", answer(201, "made", "http://127.0.0.1:8/b"), 201, ""},
    FinalCase{"not_found", answer(404, "<p>gone</p>"), 404, ""},
    FinalCase{"error", fail("the connection was reset or closed (error 12030)"), 0,
              "the connection was reset or closed (error 12030)"},
    FinalCase{"body_too_large", fail("response body too large"), 0, "response body too large"}),
    test::CaseName{});
// clang-format on

// The address of the n-th hop of a chain.
std::string chain_hop(std::size_t n) { return "http://127.0.0.1:8/hop" + std::to_string(n); }

// A chain of `redirects` redirects, each to the next address, then a 200.
void answer_chain(test::FakeHttp& http, std::size_t redirects, int status = 302) {
  std::vector<Result<HttpResponse>> hops;
  for (std::size_t i = 0; i < redirects; ++i) hops.emplace_back(answer(status, "", chain_hop(i + 1)));
  hops.emplace_back(answer(200, "end of the chain"));
  answer_in_order(http, std::move(hops));
}

TEST(HttpSession, TenRedirectsAreFollowed) {
  for (const int status : {301, 302, 303, 307, 308}) {
    test::FakeHttp http;
    answer_chain(http, kMaxHttpRedirects, status);
    const auto r = send_following_redirects(http, request_of("GET", chain_hop(0)));
    ASSERT_TRUE(r) << status << ": " << r.error();
    EXPECT_EQ(r.value().body, "end of the chain");
    const auto hops = http.requests();
    ASSERT_EQ(hops.size(), 11U) << status;
    for (std::size_t i = 0; i < hops.size(); ++i) EXPECT_EQ(hops[i].url, chain_hop(i)) << status;
  }
}

TEST(HttpSession, TheEleventhRedirectIsAnError) {
  test::FakeHttp http;
  answer_chain(http, kMaxHttpRedirects + 1);
  const auto r = send_following_redirects(http, request_of("GET", chain_hop(0)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "too many redirects (more than 10)");
  EXPECT_EQ(http.requests().size(), 11U);  // the request and ten redirects
}

// The client reads a Location against the hop's address by its own rules; the next hop
// goes exactly where it says, however the answer wrote it.
TEST(HttpSession, NextHopGoesWhereTheClientReadTheLocation) {
  test::FakeHttp http;
  answer_in_order(http, {answer(302, "", "http://127.0.0.1:8/dir/next?x=%20y"),
                         answer(307, "", "https://127.0.0.2:4443/other"), answer(200, "there")});
  const auto r = send_following_redirects(http, request_of("GET", "http://127.0.0.1:8/dir/start"));
  ASSERT_TRUE(r) << r.error();
  const auto hops = http.requests();
  ASSERT_EQ(hops.size(), 3U);
  EXPECT_EQ(hops[1].url, "http://127.0.0.1:8/dir/next?x=%20y");
  EXPECT_EQ(hops[2].url, "https://127.0.0.2:4443/other");
}

TEST(HttpSession, AFailingLaterHopEndsTheRequestWithItsError) {
  test::FakeHttp http;
  answer_in_order(http, {answer(302, "", "http://127.0.0.1:8/b"),
                         fail("timed out after 7000 milliseconds waiting for 127.0.0.1:8")});
  const auto r = send_following_redirects(http, request_of("GET", "http://127.0.0.1:8/a"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "timed out after 7000 milliseconds waiting for 127.0.0.1:8");
  EXPECT_EQ(http.requests().size(), 2U);
}

// One deadline for the whole request, every hop the same; and every hop the same cap on
// its body.
TEST(HttpSession, EveryHopHasTheRequestsDeadlineAndTheBodyCap) {
  test::FakeHttp http;
  answer_chain(http, 3);
  HttpRequest request = request_of("GET", chain_hop(0));
  request.timeout = 2500ms;
  request.read_body = false;
  const auto before = SteadyClock::now();
  const auto r = send_following_redirects(http, request);
  const auto after = SteadyClock::now();
  ASSERT_TRUE(r) << r.error();
  const auto hops = http.requests();
  ASSERT_EQ(hops.size(), 4U);
  EXPECT_GE(hops[0].deadline, before + 2500ms);
  EXPECT_LE(hops[0].deadline, after + 2500ms);
  for (const HttpExchange& hop : hops) {
    EXPECT_EQ(hop.deadline, hops[0].deadline);
    EXPECT_EQ(hop.timeout, 2500ms);
    EXPECT_FALSE(hop.read_body);
    EXPECT_EQ(hop.max_body_bytes, kMaxHttpBodyBytes);
  }
  EXPECT_EQ(kMaxHttpBodyBytes, std::size_t{4} << 20);
}

// Automatic proxy configuration as the test sets it; records every question.
class SessionAutoProxy final : public AutoProxyResolver {
 public:
  struct Question {
    std::string url;
    std::chrono::milliseconds timeout;
  };
  AutoProxySettings settings;
  // The proxy it names for an address that contains the key; direct for any other; no
  // answer at all while `silent`.
  std::vector<std::pair<std::string, std::string>> proxies;
  bool silent = false;

  AutoProxySettings user_settings() override {
    std::lock_guard lock(mutex_);
    ++settings_read_;
    return settings;
  }
  std::optional<AutoProxyAnswer> resolve(std::string_view url, bool /*auto_detect*/, std::string_view /*script_url*/,
                                         std::chrono::milliseconds timeout) override {
    std::lock_guard lock(mutex_);
    asked_.push_back({std::string(url), timeout});
    if (silent) return std::nullopt;
    AutoProxyAnswer out;
    for (const auto& [key, proxy] : proxies) {
      if (url.find(key) != std::string_view::npos) {
        out.proxies = {proxy};
        return out;
      }
    }
    out.direct = true;
    return out;
  }
  std::vector<Question> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  int settings_read() const {
    std::lock_guard lock(mutex_);
    return settings_read_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Question> asked_;
  int settings_read_ = 0;
};

void put_manual_proxy(test::MemoryRegistry& registry, const std::string& server, const std::string& bypass) {
  registry.put(Hive::CurrentUser, kInternetSettingsKey, "ProxyEnable", "1");
  registry.put(Hive::CurrentUser, kInternetSettingsKey, "ProxyServer", server);
  registry.put(Hive::CurrentUser, kInternetSettingsKey, "ProxyOverride", bypass);
}

// A request of four hops: an http address, one the override lets go direct, a secure one
// and the first again.
const std::vector<std::string> kProxyHops = {"http://updates.example.test/a", "http://cdn.direct.test/b",
                                             "https://files.example.test/c", "http://updates.example.test/d"};

void answer_proxy_hops(test::FakeHttp& http) {
  std::vector<Result<HttpResponse>> hops;
  for (std::size_t i = 1; i < kProxyHops.size(); ++i) hops.emplace_back(answer(302, "", kProxyHops[i]));
  hops.emplace_back(answer(200));
  answer_in_order(http, std::move(hops));
}

std::size_t settings_reads(const test::MemoryRegistry& registry) {
  std::size_t reads = 0;
  for (const std::string& line : registry.log()) {
    if (line == "open_read " + std::string(kInternetSettingsKey)) ++reads;
  }
  return reads;
}

struct ProxyCase {
  const char* name;
  const char* server;  // ProxyServer, with ProxyEnable on
  const char* bypass;
  bool automatic;                    // a resolver with auto-detect on
  bool silent;                       // the resolver finds no answer
  std::vector<std::string> proxies;  // per hop, "" for direct
};

void PrintTo(const ProxyCase& c, std::ostream* out) { *out << c.name; }

class ProxyPerHop : public testing::TestWithParam<ProxyCase> {};

TEST_P(ProxyPerHop, EachHopGoesThroughTheProxyChosenForItsAddress) {
  const ProxyCase& c = GetParam();
  test::MemoryRegistry registry;
  put_manual_proxy(registry, c.server, c.bypass);
  registry.clear_log();
  SessionAutoProxy automatic;
  automatic.settings.auto_detect = true;
  automatic.silent = c.silent;
  automatic.proxies = {{"updates.", "127.0.0.9:8080"}, {"https://", "127.0.0.9:8443"}};
  test::FakeHttp http;
  http.set_proxy_source({&registry, c.automatic ? &automatic : nullptr});
  answer_proxy_hops(http);

  const auto r = send_following_redirects(http, request_of("GET", kProxyHops[0]));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(http.proxies(), c.proxies);
  // The settings are read once for the request, not once a hop.
  EXPECT_EQ(settings_reads(registry), 1U);
  if (!c.automatic) {
    EXPECT_TRUE(automatic.asked().empty());
    return;
  }
  EXPECT_EQ(automatic.settings_read(), 1);
  const auto asked = automatic.asked();
  ASSERT_EQ(asked.size(), kProxyHops.size());
  for (std::size_t i = 0; i < asked.size(); ++i) {
    EXPECT_EQ(asked[i].url, kProxyHops[i]);
    // At most half the time the request has left, so the request keeps time of its own.
    EXPECT_GT(asked[i].timeout, 0ms);
    EXPECT_LE(asked[i].timeout, 3500ms);
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, ProxyPerHop, testing::Values(
    ProxyCase{"manual_with_override", "127.0.0.7:3128", "*.direct.test", false, false,
              {"127.0.0.7:3128", "", "127.0.0.7:3128", "127.0.0.7:3128"}},
    ProxyCase{"manual_per_scheme", "http=127.0.0.7:3128;https=127.0.0.8:3129", "", false, false,
              {"127.0.0.7:3128", "127.0.0.7:3128", "127.0.0.8:3129", "127.0.0.7:3128"}},
    ProxyCase{"manual_for_http_only", "http=127.0.0.7:3128", "*.direct.test", false, false,
              {"127.0.0.7:3128", "", "", "127.0.0.7:3128"}},
    ProxyCase{"automatic_answers", "127.0.0.7:3128", "", true, false,
              {"127.0.0.9:8080", "", "127.0.0.9:8443", "127.0.0.9:8080"}},
    ProxyCase{"automatic_silent_manual_decides", "127.0.0.7:3128", "*.direct.test", true, true,
              {"127.0.0.7:3128", "", "127.0.0.7:3128", "127.0.0.7:3128"}}),
    test::CaseName{});
// clang-format on

// Without a resolver a named setup script is not run: the manual values decide.
TEST(HttpSession, WithoutAResolverASetupScriptLeavesTheChoiceToTheManualValues) {
  test::MemoryRegistry registry;
  put_manual_proxy(registry, "127.0.0.7:3128", "");
  registry.put(Hive::CurrentUser, kInternetSettingsKey, "AutoConfigURL", "http://127.0.0.1:9/proxy.pac");
  test::FakeHttp http;
  http.set_proxy_source({&registry, nullptr});
  answer_in_order(http, {answer(200)});
  ASSERT_TRUE(send_following_redirects(http, request_of("GET", "http://updates.example.test/a")));
  EXPECT_EQ(http.proxies(), std::vector<std::string>{"127.0.0.7:3128"});
}

// Where the client names no place for proxy settings, every hop goes direct.
TEST(HttpSession, WithoutProxySettingsEveryHopGoesDirect) {
  test::FakeHttp http;
  answer_chain(http, 2);
  ASSERT_TRUE(send_following_redirects(http, request_of("GET", chain_hop(0))));
  EXPECT_EQ(http.proxies(), (std::vector<std::string>{"", "", ""}));
}

}  // namespace
}  // namespace md::session_tests
