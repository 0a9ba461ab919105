// The WinHTTP client against servers of the test on 127.0.0.1: whole requests through
// send_following_redirects, as the program sends them, and single exchanges.
#include "platform/win32/win32_http_client.hpp"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "win32/win32_test_support.hpp"

#include "core/http/http_session.hpp"
#include "core/http/proxy.hpp"
#include "core/ports/proxy_resolver.hpp"
#include "platform/win32/win32_proxy_resolver.hpp"
#include "platform/win32/win32_registry.hpp"
#include "support/loopback_http_server.hpp"
#include "support/memory_registry.hpp"

namespace md::win32 {
namespace {

using namespace std::chrono_literals;
using test::LoopbackHttpServer;
using test::ReceivedRequest;
using test::Reply;

// How long a test waits for something that should happen much sooner; only a client that
// hangs reaches it.
constexpr auto kBound = 30s;

HttpRequest make(std::string method, std::string url, std::chrono::milliseconds timeout = 10s) {
  HttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.timeout = timeout;
  return r;
}

// The request target a proxy sees, with a default port left out: WinHTTP may write
// "http://host:80/x" where the address said "http://host/x".
std::string without_default_port(std::string target) {
  const std::size_t authority = target.find("://");
  if (authority == std::string::npos) return target;
  const std::size_t path = target.find('/', authority + 3);
  const std::size_t port = target.rfind(":80", path);
  if (port != std::string::npos && port > authority && port + 3 == path) target.erase(port, 3);
  return target;
}

// Automatic proxy configuration as the test sets it: off until the test turns it on, the
// answer for an address from the test's function, every question recorded.
class FakeAutoProxy final : public AutoProxyResolver {
 public:
  using Answer = std::function<std::optional<AutoProxyAnswer>(const std::string& url)>;
  struct Question {
    std::string url;
    bool auto_detect;
    std::string script_url;
    std::chrono::milliseconds timeout;
  };

  void set(AutoProxySettings settings, Answer answer) {
    std::lock_guard lock(mutex_);
    settings_ = std::move(settings);
    answer_ = std::move(answer);
  }
  AutoProxySettings user_settings() override {
    std::lock_guard lock(mutex_);
    return settings_;
  }
  std::optional<AutoProxyAnswer> resolve(std::string_view url, bool auto_detect, std::string_view script_url,
                                         std::chrono::milliseconds timeout) override {
    Answer answer;
    {
      std::lock_guard lock(mutex_);
      asked_.push_back({std::string(url), auto_detect, std::string(script_url), timeout});
      answer = answer_;
    }
    return answer ? answer(std::string(url)) : std::nullopt;
  }
  std::vector<Question> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  mutable std::mutex mutex_;
  AutoProxySettings settings_;
  Answer answer_;
  std::vector<Question> asked_;
};

AutoProxyAnswer direct_answer() {
  AutoProxyAnswer answer;
  answer.direct = true;
  return answer;
}

AutoProxyAnswer proxy_answer(const std::string& proxy) {
  AutoProxyAnswer answer;
  answer.proxies = {proxy};
  return answer;
}

struct Fixture {
  void set_proxy(const std::string& enable, const std::string& server, const std::string& bypass) {
    registry.put(Hive::CurrentUser, kInternetSettingsKey, "ProxyEnable", enable);
    registry.put(Hive::CurrentUser, kInternetSettingsKey, "ProxyServer", server);
    registry.put(Hive::CurrentUser, kInternetSettingsKey, "ProxyOverride", bypass);
  }
  // Sends on another thread and waits for the answer with a bound, so a client that
  // hangs fails the test instead of stopping the run.
  Result<HttpResponse> send(const HttpRequest& request) {
    auto answer = std::async(std::launch::async, [&] { return send_following_redirects(client, request); });
    if (answer.wait_for(kBound) != std::future_status::ready) {
      ADD_FAILURE() << "no answer within the bound: " << request.method << " " << request.url;
      client.cancel_all();
    }
    return answer.get();
  }

  test::MemoryRegistry registry;
  // Off unless a test turns it on, so no test looks for a script on the network.
  FakeAutoProxy auto_proxy;
  WinHttpClient client{registry, &auto_proxy};
};

TEST(WinHttpClient, AnyStatusIsAResponse) {
  Fixture f;
  LoopbackHttpServer server;
  ASSERT_TRUE(server.ok());
  for (const int status : {200, 404, 500}) {
    server.handle([status](const ReceivedRequest&) { return Reply::status_only(status, "<p>body</p>"); });
    auto r = f.send(make("GET", server.base() + "/latest.json?x=1"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r.value().status, status);
    EXPECT_EQ(r.value().body, "<p>body</p>");
    r = f.send(make("HEAD", server.base() + "/"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r.value().status, status);
    EXPECT_EQ(r.value().body, "");
  }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 6U);
  EXPECT_EQ(requests[0].request_line, "GET /latest.json?x=1 HTTP/1.1");
  EXPECT_EQ(requests[1].request_line, "HEAD / HTTP/1.1");
  EXPECT_EQ(requests[0].headers.at("user-agent"), "morrowdesk-installer/0.3.12");
}

TEST(WinHttpClient, PostSendsBodyAndHeaders) {
  Fixture f;
  LoopbackHttpServer server;
  ASSERT_TRUE(server.ok());
  server.handle([](const ReceivedRequest&) { return Reply::status_only(201, "{}"); });
  auto request = make("POST", server.base() + "/api/v1/telemetry/install_event");
  // The agent replaced and a header left out by an empty value, as with the other client.
  request.headers = {{"Content-Type", "application/json"},
                     {"X-Morrowdesk-Probe", "a b; c"},
                     {"User-Agent", "morrowdesk-test"},
                     {"X-Left-Out", ""}};
  request.body = R"({"event_type":"app_launched","name":"\u4e2d"})";
  const auto r = f.send(request);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r.value().status, 201);
  const auto req = server.requests().at(0);
  EXPECT_EQ(req.request_line, "POST /api/v1/telemetry/install_event HTTP/1.1");
  EXPECT_EQ(req.headers.at("content-type"), "application/json");
  EXPECT_EQ(req.headers.at("x-morrowdesk-probe"), "a b; c");
  EXPECT_EQ(req.headers.at("user-agent"), "morrowdesk-test");
  EXPECT_FALSE(req.headers.contains("x-left-out"));
  EXPECT_EQ(req.headers.at("content-length"), std::to_string(request.body.size()));
  EXPECT_EQ(req.body, request.body);
  EXPECT_FALSE(req.headers.contains("expect"));
  EXPECT_FALSE(req.headers.contains("cookie"));
}

TEST(WinHttpClient, WithoutBodyTheAnswerIsCompleteAfterTheHeaders) {
  Fixture f;
  LoopbackHttpServer server;
  ASSERT_TRUE(server.ok());
  // Headers promise a body that never comes: waiting for it would end in the time-out.
  server.handle([](const ReceivedRequest&) { return Reply::headers_then_hang(404); });
  auto request = make("POST", server.base() + "/e", 20s);
  request.body = "{}";
  request.read_body = false;
  const auto r = f.send(request);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r.value().status, 404);
  EXPECT_EQ(r.value().body, "");
}

TEST(WinHttpClient, RedirectsAreFollowedAndALoopEnds) {
  Fixture f;
  LoopbackHttpServer server;
  LoopbackHttpServer other;
  ASSERT_TRUE(server.ok());
  ASSERT_TRUE(other.ok());
  other.handle([](const ReceivedRequest&) { return Reply::status_only(200, "elsewhere"); });
  server.handle([&other](const ReceivedRequest& req) {
    if (req.target == "/final") return Reply::status_only(200, "here");
    if (req.target == "/moved") return Reply::redirect(301, "/dir/relative");
    if (req.target == "/dir/relative") return Reply::redirect(302, "../final");
    if (req.target == "/away") return Reply::redirect(308, other.base() + "/landing");
    return Reply::redirect(302, req.target + "x");  // forever
  });
  auto r = f.send(make("GET", server.base() + "/moved"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r.value().body, "here");
  r = f.send(make("GET", server.base() + "/away"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r.value().body, "elsewhere");
  EXPECT_EQ(other.requests().at(0).request_line, "GET /landing HTTP/1.1");

  const std::size_t before = server.request_count();
  r = f.send(make("GET", server.base() + "/loop"));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("redirect"), std::string::npos) << r.error();
  EXPECT_EQ(server.request_count() - before, 11U);  // the request and ten redirects
}

TEST(WinHttpClient, RedirectKeepsOrChangesTheMethod) {
  struct Case {
    int status;
    std::string method;
    std::string next_method;
    std::string next_body;
  };
  const std::vector<Case> cases = {
      {301, "POST", "GET", ""},  {302, "POST", "GET", ""},    {303, "POST", "GET", ""},
      {303, "HEAD", "HEAD", ""}, {307, "POST", "POST", "{}"}, {308, "POST", "POST", "{}"},
  };
  Fixture f;
  LoopbackHttpServer server;
  ASSERT_TRUE(server.ok());
  for (const Case& c : cases) {
    server.handle([&c](const ReceivedRequest& req) {
      if (req.target == "/a") return Reply::redirect(c.status, "/b");
      return Reply::status_only(200);
    });
    const std::size_t before = server.request_count();
    auto request = make(c.method, server.base() + "/a");
    if (c.method == "POST") request.body = "{}";
    const auto r = f.send(request);
    ASSERT_TRUE(r) << c.status << " " << c.method << ": " << r.error();
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_EQ(requests.back().method, c.next_method) << c.status << " " << c.method;
    EXPECT_EQ(requests.back().body, c.next_body) << c.status << " " << c.method;
  }
}

TEST(WinHttpClient, ClosedPortIsAnErrorNamingTheAddress) {
  Fixture f;
  const std::string authority = "127.0.0.1:" + std::to_string(test::closed_port());
  const auto r = f.send(make("GET", "http://" + authority + "/x"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("could not connect to " + authority + ": ")) << r.error();
}

TEST(WinHttpClient, SecureAddressOfAPlainServerIsAnError) {
  Fixture f;
  LoopbackHttpServer server;
  ASSERT_TRUE(server.ok());
  const auto r = f.send(make("GET", "https://" + server.authority() + "/x"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("could not connect to " + server.authority() + ": ")) << r.error();
  EXPECT_EQ(server.request_count(), 0U);
}

TEST(WinHttpClient, ConnectionClosedWithoutAnswerIsAnError) {
  Fixture f;
  LoopbackHttpServer server;
  ASSERT_TRUE(server.ok());
  server.handle([](const ReceivedRequest&) { return Reply::close(); });
  const auto r = f.send(make("GET", server.base() + "/x"));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find(server.authority()), std::string::npos) << r.error();
}

TEST(WinHttpClient, NoAnswerEndsAtTheTimeOut) {
  Fixture f;
  LoopbackHttpServer server;
  ASSERT_TRUE(server.ok());
  // Silence after the request, and a body that stops after its headers: the time-out
  // covers the whole request, not only its start.
  for (const Reply& reply : {Reply::hang(), Reply::headers_then_hang(200)}) {
    server.handle([reply](const ReceivedRequest&) { return reply; });
    const auto r = f.send(make("GET", server.base() + "/slow", 1500ms));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("timed out"), std::string::npos) << r.error();
  }
}

TEST(WinHttpClient, TimeOutCoversTheWholeRedirectChain) {
  Fixture f;
  LoopbackHttpServer server;
  ASSERT_TRUE(server.ok());
  server.handle([](const ReceivedRequest& req) {
    if (req.target == "/start") return Reply::redirect(302, "/stuck");
    return Reply::hang();
  });
  const auto r = f.send(make("GET", server.base() + "/start", 1500ms));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("timed out"), std::string::npos) << r.error();
  EXPECT_EQ(server.request_count(), 2U);
}

TEST(WinHttpClient, HugeBodyEndsWithAnError) {
  Fixture f;
  LoopbackHttpServer server;
  ASSERT_TRUE(server.ok());
  server.handle([](const ReceivedRequest& req) {
    if (req.target == "/declared") return Reply::status_only(200, std::string(5U << 20, 'x'));
    if (req.target == "/fits") return Reply::status_only(200, std::string(kMaxHttpBodyBytes, 'y'));
    return Reply::endless_body();
  });
  for (const char* path : {"/declared", "/endless"}) {
    const auto r = f.send(make("GET", server.base() + path, 20s));
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error(), "response body too large") << path;
  }
  const auto r = f.send(make("GET", server.base() + "/fits", 20s));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r.value().body.size(), kMaxHttpBodyBytes);
}

HttpExchange exchange_of(std::string url, std::chrono::milliseconds timeout = 10s) {
  HttpExchange hop;
  static_cast<HttpRequest&>(hop) = make("GET", std::move(url), timeout);
  hop.deadline = std::chrono::steady_clock::now() + timeout;
  hop.max_body_bytes = kMaxHttpBodyBytes;
  return hop;
}

// One exchange alone: a redirect comes back with its target read against the address,
// and is not followed.
TEST(WinHttpClient, AnExchangeReturnsARedirectWithoutFollowingIt) {
  Fixture f;
  LoopbackHttpServer server;
  ASSERT_TRUE(server.ok());
  struct Case {
    const char* label;
    int status;
    std::string location;  // empty: no Location header
    std::optional<std::string> resolved;
  };
  const std::vector<Case> cases = {
      {"absolute path", 302, "/b?x=1", server.base() + "/b?x=1"},
      {"relative path", 301, "../c", server.base() + "/c"},
      {"other host", 307, "http://127.0.0.2:9/d", "http://127.0.0.2:9/d"},
      {"no location", 303, "", std::nullopt},
  };
  for (const Case& c : cases) {
    server.handle([&c](const ReceivedRequest&) {
      return c.location.empty() ? Reply::status_only(c.status, "moved") : Reply::redirect(c.status, c.location);
    });
    const std::size_t before = server.request_count();
    const HttpExchange hop = exchange_of(server.base() + "/dir/a");
    auto answer = std::async(std::launch::async, [&] { return f.client.exchange(hop); });
    ASSERT_EQ(answer.wait_for(kBound), std::future_status::ready) << c.label;
    const auto r = answer.get();
    ASSERT_TRUE(r) << c.label << ": " << r.error();
    EXPECT_EQ(r.value().status, c.status) << c.label;
    EXPECT_EQ(r.value().location, c.resolved) << c.label;
    EXPECT_EQ(server.request_count() - before, 1U) << c.label;
  }
}

// The exchange asks for its proxy once, with its address as it goes out, and goes where
// it is told.
TEST(WinHttpClient, AnExchangeGoesThroughTheProxyItIsGiven) {
  Fixture f;
  LoopbackHttpServer proxy;
  ASSERT_TRUE(proxy.ok());
  proxy.handle([](const ReceivedRequest&) { return Reply::status_only(200, "via proxy"); });
  std::vector<std::string> asked;
  HttpExchange hop = exchange_of(" http://updates.morrowdesk.invalid/latest json#part");
  hop.proxy_for = [&](std::string_view url) {
    asked.emplace_back(url);
    return std::optional<std::string>(proxy.authority());
  };
  auto answer = std::async(std::launch::async, [&] { return f.client.exchange(hop); });
  ASSERT_EQ(answer.wait_for(kBound), std::future_status::ready);
  const auto r = answer.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r.value().body, "via proxy");
  EXPECT_EQ(asked, std::vector<std::string>{"http://updates.morrowdesk.invalid/latest%20json"});
  EXPECT_EQ(without_default_port(proxy.requests().at(0).target), "http://updates.morrowdesk.invalid/latest%20json");
}

// A proxy that asks for a login: Basic gets nothing, Negotiate or NTLM get the user's Windows
// logon (where Wine can make one) at most once per hop, and a 407 from the server itself on a
// direct hop gets nothing.
TEST(WinHttpClient, OnlyAProxysWindowsLogonChallengeIsAnsweredAndOnlyOnce) {
  struct Case {
    const char* name;
    const char* offered;
    bool through_proxy;
    bool answered;  // a logon may follow
  };
  for (const Case& c :
       {Case{"Basic through a proxy", "Basic realm=\"corp\"", true, false},
        Case{"NTLM through a proxy", "NTLM", true, true}, Case{"Negotiate through a proxy", "Negotiate", true, true},
        Case{"NTLM from the server on a direct hop", "NTLM", false, false}}) {
    SCOPED_TRACE(c.name);
    Fixture f;
    LoopbackHttpServer server;
    ASSERT_TRUE(server.ok());
    server.handle([&](const ReceivedRequest&) {
      Reply reply = Reply::status_only(407, "log on first");
      reply.headers = {{"Proxy-Authenticate", c.offered}};
      return reply;
    });
    HttpExchange hop =
        exchange_of(c.through_proxy ? "http://updates.morrowdesk.invalid/latest.json" : server.base() + "/latest.json");
    if (c.through_proxy) {
      hop.proxy_for = [&](std::string_view) { return std::optional<std::string>(server.authority()); };
    }
    auto answer = std::async(std::launch::async, [&] { return f.client.exchange(hop); });
    ASSERT_EQ(answer.wait_for(kBound), std::future_status::ready);
    const auto r = answer.get();
    const auto requests = server.requests();
    std::vector<std::string> logons;
    for (const ReceivedRequest& request : requests) {
      if (const auto found = request.headers.find("proxy-authorization"); found != request.headers.end()) {
        logons.push_back(found->second);
      }
    }
    if (!c.answered) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r.value().status, 407);
      EXPECT_EQ(requests.size(), 1U);
      EXPECT_TRUE(logons.empty()) << logons.front();
      continue;
    }
    // The second send carries the logon when Wine can make one; either way the hop ends
    // with the proxy's second refusal instead of asking again and again.
    EXPECT_GE(requests.size(), 1U);
    EXPECT_LE(requests.size(), 5U) << "the logon was sent more than once per hop";
    for (const std::string& logon : logons) {
      EXPECT_TRUE(logon.starts_with(std::string(c.offered) + " ")) << logon;
    }
    if (r) {
      EXPECT_EQ(r.value().status, 407);
    }
    if (logons.empty()) {
      std::cout << "[ note ] " << c.name << ": this WinHTTP sent no logon (" << (r ? "407" : r.error()) << ")\n";
    }
  }
}

// An exchange that starts after the request's deadline fails without waiting, naming the
// request's time-out.
TEST(WinHttpClient, AnExchangePastItsDeadlineFailsAtOnce) {
  Fixture f;
  LoopbackHttpServer server;
  ASSERT_TRUE(server.ok());
  server.handle([](const ReceivedRequest&) { return Reply::hang(); });
  HttpExchange hop = exchange_of(server.base() + "/late", 2000ms);
  hop.deadline = std::chrono::steady_clock::now() - 1ms;
  auto answer = std::async(std::launch::async, [&] { return f.client.exchange(hop); });
  ASSERT_EQ(answer.wait_for(kBound), std::future_status::ready);
  const auto r = answer.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "timed out after 2000 milliseconds waiting for " + server.authority());
}

TEST(WinHttpClient, ProxyFromTheRegistryIsUsedForAMatchingHost) {
  Fixture f;
  LoopbackHttpServer proxy;
  ASSERT_TRUE(proxy.ok());
  proxy.handle([](const ReceivedRequest&) { return Reply::status_only(200, "via proxy"); });
  f.set_proxy("1", proxy.authority(), "<local>;*.direct.invalid");
  // The name does not resolve anywhere: only the proxy can answer it.
  const auto r = f.send(make("GET", "http://updates.morrowdesk.invalid/latest.json?x=1"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r.value().body, "via proxy");
  ASSERT_EQ(proxy.request_count(), 1U);
  EXPECT_EQ(proxy.requests()[0].method, "GET");
  EXPECT_EQ(without_default_port(proxy.requests()[0].target), "http://updates.morrowdesk.invalid/latest.json?x=1");
}

// Which addresses go through the proxy, by ProxyServer and ProxyOverride. Addresses that
// go direct to a name that does not resolve fail, and the proxy sees nothing of them.
TEST(WinHttpClient, ProxyChoicePerAddress) {
  LoopbackHttpServer proxy;
  LoopbackHttpServer target("127.0.0.2");  // another host than the proxy's
  ASSERT_TRUE(proxy.ok());
  ASSERT_TRUE(target.ok());
  proxy.handle([](const ReceivedRequest&) { return Reply::status_only(200, "proxy"); });
  target.handle([](const ReceivedRequest&) { return Reply::status_only(200, "direct"); });
  struct Case {
    const char* label;
    std::string enable;
    std::string server;
    std::string bypass;
    std::string url;
    bool proxied;
  };
  const std::string p = proxy.authority();
  const std::string t = target.base() + "/x";
  const std::vector<Case> cases = {
      {"loopback is proxied like any host", "1", p, "", t, true},
      {"switched off", "0", p, "", t, false},
      {"proxy for another scheme only", "1", "https=" + p, "", t, false},
      {"proxy for this scheme", "1", "https=127.0.0.1:9;http=" + p, "", t, true},
      {"wildcard override", "1", p, "foo.invalid; 127.0.0.*", t, false},
      {"host and port override", "1", p, "foo.invalid;" + target.authority(), t, false},
      {"override for another scheme", "1", p, "https://127.0.0.*", t, true},
      {"<local> and a dotless name", "1", p, "<local>", "http://morrowdesk-nodots-test/x", false},
      {"dotless name without <local>", "1", p, "*.invalid", "http://morrowdesk-nodots-test/x", true},
      {"<local> and a dotted name", "1", p, "<local>", "http://updates.morrowdesk.invalid/x", true},
      {"domain wildcard", "1", p, "*.morrowdesk.invalid", "http://updates.morrowdesk.invalid/x", false},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.set_proxy(c.enable, c.server, c.bypass);
    const std::size_t through_proxy = proxy.request_count();
    const auto r = f.send(make("GET", c.url, 5s));
    EXPECT_EQ(proxy.request_count() - through_proxy, c.proxied ? 1U : 0U) << c.label;
    if (c.proxied) {
      ASSERT_TRUE(r) << c.label << ": " << r.error();
      EXPECT_EQ(r.value().body, "proxy") << c.label;
      EXPECT_EQ(without_default_port(proxy.requests().back().target), c.url) << c.label;
    } else if (c.url == t) {
      ASSERT_TRUE(r) << c.label << ": " << r.error();
      EXPECT_EQ(r.value().body, "direct") << c.label;
    } else {
      EXPECT_FALSE(r) << c.label;
    }
  }
}

TEST(WinHttpClient, EachRedirectGetsItsOwnProxyChoice) {
  Fixture f;
  LoopbackHttpServer proxy;
  LoopbackHttpServer target;
  ASSERT_TRUE(proxy.ok());
  ASSERT_TRUE(target.ok());
  // The proxy sends the client on to the target, which the override lets it reach directly.
  proxy.handle([&target](const ReceivedRequest&) { return Reply::redirect(302, target.base() + "/final"); });
  target.handle([](const ReceivedRequest&) { return Reply::status_only(200, "final"); });
  f.set_proxy("1", proxy.authority(), "127.0.0.*");
  const auto r = f.send(make("GET", "http://updates.morrowdesk.invalid/start"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r.value().body, "final");
  EXPECT_EQ(without_default_port(proxy.requests().at(0).target), "http://updates.morrowdesk.invalid/start");
  EXPECT_EQ(target.requests().at(0).request_line, "GET /final HTTP/1.1");
}

constexpr const char* kScriptUrl = "http://wpad.morrowdesk.invalid/proxy.pac";

// An answer of automatic configuration counts before the manual values, for each hop on
// its own: the first address through the proxy it names, the redirect target direct.
TEST(WinHttpClient, AutomaticConfigurationChoosesPerHop) {
  Fixture f;
  LoopbackHttpServer proxy;
  LoopbackHttpServer target("127.0.0.2");
  ASSERT_TRUE(proxy.ok());
  ASSERT_TRUE(target.ok());
  proxy.handle([&target](const ReceivedRequest&) { return Reply::redirect(302, target.base() + "/final"); });
  target.handle([](const ReceivedRequest&) { return Reply::status_only(200, "final"); });
  // A manual proxy where nothing listens: a request that went through it would fail.
  f.set_proxy("1", "127.0.0.1:" + std::to_string(test::closed_port()), "");
  f.auto_proxy.set({false, kScriptUrl}, [&](const std::string& url) {
    return url.starts_with(target.base()) ? direct_answer() : proxy_answer(proxy.authority());
  });
  const auto r = f.send(make("GET", "http://updates.morrowdesk.invalid/start", 10s));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r.value().body, "final");
  ASSERT_EQ(proxy.request_count(), 1U);
  EXPECT_EQ(without_default_port(proxy.requests()[0].target), "http://updates.morrowdesk.invalid/start");
  EXPECT_EQ(target.requests().at(0).request_line, "GET /final HTTP/1.1");

  const auto asked = f.auto_proxy.asked();
  ASSERT_EQ(asked.size(), 2U);
  EXPECT_EQ(asked[0].url, "http://updates.morrowdesk.invalid/start");
  EXPECT_EQ(asked[1].url, target.base() + "/final");
  for (const auto& question : asked) {
    EXPECT_FALSE(question.auto_detect);
    EXPECT_EQ(question.script_url, kScriptUrl);
    // Half the time left at most, so the request keeps time of its own.
    EXPECT_GT(question.timeout.count(), 0);
    EXPECT_LE(question.timeout, 5s);
  }
}

// Without an answer (no script found, or the script failing) the manual values decide as
// they do without automatic configuration.
TEST(WinHttpClient, WithoutAnAutomaticAnswerTheManualValuesDecide) {
  LoopbackHttpServer proxy;
  LoopbackHttpServer target("127.0.0.2");
  ASSERT_TRUE(proxy.ok());
  ASSERT_TRUE(target.ok());
  proxy.handle([](const ReceivedRequest&) { return Reply::status_only(200, "proxy"); });
  target.handle([](const ReceivedRequest&) { return Reply::status_only(200, "direct"); });
  struct Case {
    const char* label;
    std::string enable;
    std::string bypass;
    const char* body;
  };
  const std::vector<Case> cases = {
      {"manual proxy", "1", "", "proxy"},
      {"manual override", "1", "127.0.0.*", "direct"},
      {"manual proxy off", "0", "", "direct"},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.set_proxy(c.enable, proxy.authority(), c.bypass);
    f.auto_proxy.set({true, ""}, [](const std::string&) { return std::nullopt; });
    const auto r = f.send(make("GET", target.base() + "/x", 10s));
    ASSERT_TRUE(r) << c.label << ": " << r.error();
    EXPECT_EQ(r.value().body, c.body) << c.label;
    const auto asked = f.auto_proxy.asked();
    ASSERT_EQ(asked.size(), 1U) << c.label;
    EXPECT_TRUE(asked[0].auto_detect) << c.label;
  }
}

// The system's resolver with the setup script's address the test names (the user's own
// settings of this Wine prefix stay out of it).
class ScriptResolver final : public AutoProxyResolver {
 public:
  explicit ScriptResolver(std::string script_url) : script_url_(std::move(script_url)) {}
  AutoProxySettings user_settings() override { return {false, script_url_}; }
  std::optional<AutoProxyAnswer> resolve(std::string_view url, bool auto_detect, std::string_view script_url,
                                         std::chrono::milliseconds timeout) override {
    return system_.resolve(url, auto_detect, script_url, timeout);
  }

 private:
  std::string script_url_;
  WinHttpAutoProxy system_;
};

// A setup script served from 127.0.0.1, run by WinHTTP: its answer is followed, and a
// script that cannot be had or run leaves the request to the manual values.
TEST(WinHttpClient, SetupScriptIsRunBySystemResolver) {
  LoopbackHttpServer scripts;
  LoopbackHttpServer proxy;
  LoopbackHttpServer target("127.0.0.2");
  ASSERT_TRUE(scripts.ok());
  ASSERT_TRUE(proxy.ok());
  ASSERT_TRUE(target.ok());
  const std::string script =
      "function FindProxyForURL(url, host) {\n"
      "  if (host == \"127.0.0.2\") return \"DIRECT\";\n"
      "  return \"PROXY " +
      proxy.authority() + "; PROXY 127.0.0.1:9\";\n}\n";
  scripts.handle([&script](const ReceivedRequest& req) {
    if (req.target == "/proxy.pac") return Reply::status_only(200, script);
    if (req.target == "/broken.pac") return Reply::status_only(200, "function FindProxyForURL(url, host) { (((");
    if (req.target == "/slow.pac") return Reply::hang();
    return Reply::status_only(404);
  });
  proxy.handle([](const ReceivedRequest&) { return Reply::status_only(200, "proxy"); });
  target.handle([](const ReceivedRequest&) { return Reply::status_only(200, "direct"); });
  const std::string unused_proxy = "127.0.0.1:" + std::to_string(test::closed_port());
  struct Case {
    const char* label;
    std::string script_url;
    std::string manual_proxy;  // empty: off
    std::string url;
    const char* body;
  };
  const std::string named = "http://updates.morrowdesk.invalid/x";
  const std::vector<Case> cases = {
      {"the script's proxy", scripts.base() + "/proxy.pac", "", named, "proxy"},
      {"the script's DIRECT over a manual proxy", scripts.base() + "/proxy.pac", unused_proxy, target.base() + "/x",
       "direct"},
      {"missing script, manual proxy", scripts.base() + "/missing.pac", proxy.authority(), named, "proxy"},
      {"unreachable script, manual proxy", "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/p.pac",
       proxy.authority(), named, "proxy"},
      {"unreachable script, direct", "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/p.pac", "",
       target.base() + "/x", "direct"},
      {"broken script, manual proxy", scripts.base() + "/broken.pac", proxy.authority(), named, "proxy"},
      {"script that never comes, manual proxy", scripts.base() + "/slow.pac", proxy.authority(), named, "proxy"},
  };
  for (const Case& c : cases) {
    test::MemoryRegistry registry;
    registry.put(Hive::CurrentUser, kInternetSettingsKey, "ProxyEnable", c.manual_proxy.empty() ? "0" : "1");
    registry.put(Hive::CurrentUser, kInternetSettingsKey, "ProxyServer", c.manual_proxy);
    ScriptResolver resolver(c.script_url);
    WinHttpClient client(registry, &resolver);
    auto answer =
        std::async(std::launch::async, [&] { return send_following_redirects(client, make("GET", c.url, 6s)); });
    ASSERT_EQ(answer.wait_for(kBound), std::future_status::ready) << c.label;
    const auto r = answer.get();
    ASSERT_TRUE(r) << c.label << ": " << r.error();
    EXPECT_EQ(r.value().body, c.body) << c.label;
  }
  EXPECT_GE(scripts.request_count(), 1U);
}

// The proxy settings as Windows stores them: ProxyEnable is a REG_DWORD. The client reads
// the real registry here, through a registry that puts the settings key in a test key.
class RedirectedRegistry final : public Registry {
 public:
  explicit RedirectedRegistry(std::string settings_key) : settings_key_(std::move(settings_key)) {}
  std::unique_ptr<RegistryKey> open_read(Hive hive, std::string_view path) override {
    return real_.open_read(hive, path == kInternetSettingsKey ? std::string_view(settings_key_) : path);
  }
  Result<std::unique_ptr<RegistryKey>> create_write(Hive hive, std::string_view path) override {
    return real_.create_write(hive, path == kInternetSettingsKey ? std::string_view(settings_key_) : path);
  }

 private:
  std::string settings_key_;
  Win32Registry real_;
};

TEST(WinHttpClient, ProxyEnableIsReadAsADword) {
  const std::string key = "Software\\Morrowdesk\\Tests\\" + std::to_string(::GetCurrentProcessId()) + "-proxy";
  LoopbackHttpServer proxy;
  LoopbackHttpServer target;
  ASSERT_TRUE(proxy.ok());
  ASSERT_TRUE(target.ok());
  proxy.handle([](const ReceivedRequest&) { return Reply::status_only(200, "proxy"); });
  target.handle([](const ReceivedRequest&) { return Reply::status_only(200, "direct"); });
  HKEY settings = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, testing::wide(key).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &settings, nullptr),
            ERROR_SUCCESS);
  const std::wstring server = testing::wide(proxy.authority());
  ::RegSetValueExW(settings, L"ProxyServer", 0, REG_SZ, reinterpret_cast<const BYTE*>(server.c_str()),
                   static_cast<DWORD>((server.size() + 1) * sizeof(wchar_t)));
  RedirectedRegistry registry(key);
  FakeAutoProxy no_auto_proxy;
  WinHttpClient client(registry, &no_auto_proxy);
  for (const DWORD enable : {1U, 0U}) {
    ::RegSetValueExW(settings, L"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enable), sizeof enable);
    const auto r = send_following_redirects(client, make("GET", target.base() + "/x"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r.value().body, enable != 0 ? "proxy" : "direct");
  }
  ::RegCloseKey(settings);
  ::RegDeleteTreeW(HKEY_CURRENT_USER, testing::wide(key).c_str());
}

TEST(WinHttpClient, CancelEndsARequestInFlightAndEveryLaterOne) {
  Fixture f;
  LoopbackHttpServer server;
  ASSERT_TRUE(server.ok());
  server.handle([](const ReceivedRequest&) { return Reply::hang(); });
  auto answer = std::async(std::launch::async,
                           [&] { return send_following_redirects(f.client, make("GET", server.base(), 60s)); });
  ASSERT_TRUE(server.wait_requests(1));
  f.client.cancel_all();
  ASSERT_EQ(answer.wait_for(kBound), std::future_status::ready);
  const auto r = answer.get();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("cancelled"), std::string::npos) << r.error();

  server.handle([](const ReceivedRequest&) { return Reply::status_only(200); });
  const auto later = f.send(make("GET", server.base()));
  ASSERT_FALSE(later);
  EXPECT_NE(later.error().find("cancelled"), std::string::npos) << later.error();
  EXPECT_EQ(server.request_count(), 1U);
}

TEST(WinHttpClient, ManyThreadsAtOnce) {
  Fixture f;
  LoopbackHttpServer server;
  ASSERT_TRUE(server.ok());
  server.handle([](const ReceivedRequest& req) { return Reply::status_only(200, req.target); });
  std::vector<std::thread> threads;
  std::atomic<int> answered{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      const auto r = send_following_redirects(f.client, make("GET", server.base() + "/" + std::to_string(i)));
      if (r && r.value().body == "/" + std::to_string(i)) ++answered;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(answered.load(), 8);
}

TEST(WinHttpClient, RequestsThatCannotBeSentAreErrors) {
  Fixture f;
  LoopbackHttpServer server;
  ASSERT_TRUE(server.ok());
  struct Case {
    const char* label;
    HttpRequest request;
  };
  std::vector<Case> cases = {
      {"file address", make("GET", "file:///C:/windows/win.ini")},
      {"no address", make("GET", "not a url")},
      {"empty address", make("GET", "")},
      {"method with a blank", make("GET /x", server.base())},
      {"empty method", make("", server.base())},
  };
  cases.push_back({"header with a line end", make("GET", server.base())});
  cases.back().request.headers = {{"X-Test", "a\r\nInjected: yes"}};
  cases.push_back({"header name with a colon", make("GET", server.base())});
  cases.back().request.headers = {{"X:Test", "a"}};
  for (const Case& c : cases) {
    const auto r = f.send(c.request);
    ASSERT_FALSE(r) << c.label;
    EXPECT_FALSE(r.error().empty()) << c.label;
  }
  EXPECT_EQ(server.request_count(), 0U);
}

}  // namespace
}  // namespace md::win32
