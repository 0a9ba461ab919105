// The libcurl client against real servers on loopback addresses: whole requests through
// send_following_redirects, as the program sends them, and single exchanges.
#include "platform/posix/posix_http_client.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/http/http_session.hpp"
#include "core/http/proxy.hpp"
#include "platform/posix/posix_registry.hpp"
#include "support/loopback_http_server.hpp"

namespace md {
namespace {

namespace fs = std::filesystem;
using test::LoopbackHttpServer;
using test::Reply;
using SteadyClock = std::chrono::steady_clock;

// A stand-in registry of its own in a fresh directory.
class TempRegistry {
 public:
  TempRegistry() : root_(fresh_root()), registry(root_) {}
  ~TempRegistry() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  void set_proxy(const std::string& enable, const std::string& server, const std::string& bypass) {
    const fs::path key =
        root_ / "HKEY_CURRENT_USER" / "Software" / "Microsoft" / "Windows" / "CurrentVersion" / "Internet Settings";
    fs::create_directories(key);
    std::ofstream(key / "ProxyEnable") << enable;
    std::ofstream(key / "ProxyServer") << server;
    std::ofstream(key / "ProxyOverride") << bypass;
  }

 private:
  static fs::path fresh_root() {
    static int counter = 0;
    fs::path root =
        fs::temp_directory_path() / ("md-curl-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(root);
    fs::create_directories(root);
    return root;
  }
  fs::path root_;

 public:
  posix::DirectoryRegistry registry;
};

struct ClientFixture {
  ClientFixture() : registry(), client(registry.registry) {}
  Result<HttpResponse> send(std::string method, std::string url,
                            std::chrono::milliseconds timeout = std::chrono::seconds(5), bool read_body = true,
                            std::string body = {}) {
    HttpRequest r;
    r.method = std::move(method);
    r.url = std::move(url);
    r.timeout = timeout;
    r.read_body = read_body;
    r.body = std::move(body);
    if (r.method == "POST") r.headers = {{"Content-Type", "application/json"}};
    return send_following_redirects(client, r);
  }

  posix::CurlGlobal global;
  TempRegistry registry;
  posix::CurlHttpClient client;
};

TEST(CurlHttpClient, HeadAnsweredWithAnyStatusIsAResponse) {
  ClientFixture f;
  LoopbackHttpServer server;
  ASSERT_TRUE(server.ok());
  for (const int status : {200, 404, 405, 500}) {
    server.handle([status](const test::ReceivedRequest&) { return Reply::status_only(status, "body"); });
    const auto r = f.send("HEAD", server.base() + "/");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value().status, status);
    EXPECT_EQ(r.value().body, "");
  }
  EXPECT_EQ(server.requests().back().request_line, "HEAD / HTTP/1.1");
}

TEST(CurlHttpClient, GetReturnsStatusAndBody) {
  ClientFixture f;
  LoopbackHttpServer server;
  ASSERT_TRUE(server.ok());
  server.handle([](const test::ReceivedRequest&) { return Reply::status_only(404, "<html>nope</html>"); });
  const auto r = f.send("GET", server.base() + "/latest.json?x=1");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().status, 404);
  EXPECT_EQ(r.value().body, "<html>nope</html>");
  EXPECT_EQ(server.requests().at(0).target, "/latest.json?x=1");
}

TEST(CurlHttpClient, PostSendsTheJsonBody) {
  ClientFixture f;
  LoopbackHttpServer server;
  ASSERT_TRUE(server.ok());
  const auto r = f.send("POST", server.base() + "/api/v1/telemetry/install_event", std::chrono::seconds(5), false,
                        R"({"event_type":"app_launched"})");
  ASSERT_TRUE(r.ok()) << r.error();
  const auto req = server.requests().at(0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.headers.at("content-type"), "application/json");
  EXPECT_EQ(req.body, R"({"event_type":"app_launched"})");
  EXPECT_FALSE(req.headers.contains("expect"));
}

TEST(CurlHttpClient, NoAnswerEndsAtTheTimeOut) {
  ClientFixture f;
  LoopbackHttpServer server;
  ASSERT_TRUE(server.ok());
  server.handle([](const test::ReceivedRequest&) { return Reply::hang(); });
  const auto start = SteadyClock::now();
  const auto r = f.send("HEAD", server.base(), std::chrono::milliseconds(3000), false);
  const auto took = SteadyClock::now() - start;
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("timed out"), std::string::npos) << r.error();
  EXPECT_GE(took, std::chrono::milliseconds(2500));
  EXPECT_LT(took, std::chrono::seconds(8));
}

TEST(CurlHttpClient, ClosedPortIsAnError) {
  ClientFixture f;
  std::uint16_t port = 0;
  {
    LoopbackHttpServer gone;
    ASSERT_TRUE(gone.ok());
    port = gone.port();
  }
  const auto r = f.send("HEAD", "http://127.0.0.1:" + std::to_string(port));
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().empty());
}

TEST(CurlHttpClient, ConnectionClosedWithoutAnswerIsAnError) {
  ClientFixture f;
  LoopbackHttpServer server;
  ASSERT_TRUE(server.ok());
  server.handle([](const test::ReceivedRequest&) { return Reply::close(); });
  EXPECT_FALSE(f.send("GET", server.base() + "/x").ok());
}

TEST(CurlHttpClient, RedirectsAreFollowedAndALoopEnds) {
  ClientFixture f;
  LoopbackHttpServer server;
  ASSERT_TRUE(server.ok());
  server.handle([](const test::ReceivedRequest& req) {
    if (req.target == "/final") return Reply::status_only(200, "here");
    if (req.target == "/moved") return Reply::redirect(302, "/final");
    return Reply::redirect(302, req.target + "x");  // forever
  });
  auto r = f.send("GET", server.base() + "/moved");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().body, "here");

  const std::size_t before = server.request_count();
  r = f.send("GET", server.base() + "/loop");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("redirect"), std::string::npos) << r.error();
  EXPECT_EQ(server.request_count() - before, 11U);  // the request and ten redirects
}

TEST(CurlHttpClient, PostRedirectedWith307StaysAPost) {
  ClientFixture f;
  LoopbackHttpServer server;
  ASSERT_TRUE(server.ok());
  server.handle([](const test::ReceivedRequest& req) {
    if (req.target == "/a") return Reply::redirect(307, "/b");
    return Reply::status_only(201);
  });
  const auto r = f.send("POST", server.base() + "/a", std::chrono::seconds(5), false, "{}");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().status, 201);
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2U);
  EXPECT_EQ(reqs[1].method, "POST");
  EXPECT_EQ(reqs[1].body, "{}");
}

TEST(CurlHttpClient, RelativeAndOtherHostRedirectsAreFollowed) {
  ClientFixture f;
  LoopbackHttpServer server;
  LoopbackHttpServer other("127.0.0.2");
  ASSERT_TRUE(server.ok());
  ASSERT_TRUE(other.ok());
  other.handle([](const test::ReceivedRequest&) { return Reply::status_only(200, "elsewhere"); });
  server.handle([&other](const test::ReceivedRequest& req) {
    if (req.target == "/final") return Reply::status_only(200, "here");
    if (req.target == "/moved") return Reply::redirect(301, "/dir/relative");
    if (req.target == "/dir/relative") return Reply::redirect(302, "../final");
    return Reply::redirect(308, other.base() + "/landing?x=1");
  });
  auto r = f.send("GET", server.base() + "/moved");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().body, "here");
  r = f.send("GET", server.base() + "/away");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().body, "elsewhere");
  EXPECT_EQ(other.requests().at(0).request_line, "GET /landing?x=1 HTTP/1.1");
}

TEST(CurlHttpClient, RedirectKeepsOrChangesTheMethod) {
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
  ClientFixture f;
  LoopbackHttpServer server;
  ASSERT_TRUE(server.ok());
  for (const Case& c : cases) {
    server.handle([&c](const test::ReceivedRequest& req) {
      if (req.target == "/a") return Reply::redirect(c.status, "/b");
      return Reply::status_only(200);
    });
    const std::size_t before = server.request_count();
    const auto r =
        f.send(c.method, server.base() + "/a", std::chrono::seconds(5), true, c.method == "POST" ? "{}" : "");
    ASSERT_TRUE(r.ok()) << c.status << " " << c.method << ": " << r.error();
    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), before + 2);
    EXPECT_EQ(reqs.back().method, c.next_method) << c.status << " " << c.method;
    EXPECT_EQ(reqs.back().body, c.next_body) << c.status << " " << c.method;
  }
}

TEST(CurlHttpClient, TimeOutCoversTheWholeRedirectChain) {
  ClientFixture f;
  LoopbackHttpServer server;
  ASSERT_TRUE(server.ok());
  server.handle([](const test::ReceivedRequest& req) {
    if (req.target == "/start") return Reply::redirect(302, "/stuck");
    return Reply::hang();
  });
  const auto start = SteadyClock::now();
  const auto r = f.send("GET", server.base() + "/start", std::chrono::milliseconds(1500));
  const auto took = SteadyClock::now() - start;
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("timed out"), std::string::npos) << r.error();
  EXPECT_EQ(server.request_count(), 2U);
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST(CurlHttpClient, HugeBodyEndsWithAnError) {
  ClientFixture f;
  LoopbackHttpServer server;
  ASSERT_TRUE(server.ok());
  server.handle([](const test::ReceivedRequest& req) {
    if (req.target == "/declared") return Reply::status_only(200, std::string(5U << 20, 'x'));
    return Reply::endless_body();
  });
  auto r = f.send("GET", server.base() + "/endless", std::chrono::seconds(20));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "response body too large");
  r = f.send("GET", server.base() + "/declared", std::chrono::seconds(20));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "response body too large");
}

TEST(CurlHttpClient, WithoutBodyTheAnswerIsCompleteAfterTheHeaders) {
  ClientFixture f;
  LoopbackHttpServer server;
  ASSERT_TRUE(server.ok());
  server.handle([](const test::ReceivedRequest&) { return Reply::headers_then_hang(404); });
  const auto start = SteadyClock::now();
  const auto r = f.send("POST", server.base() + "/e", std::chrono::seconds(10), false, "{}");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().status, 404);
  EXPECT_LT(SteadyClock::now() - start, std::chrono::seconds(5));
}

// One exchange alone: a redirect comes back with its target as libcurl reads it against
// the address, and is not followed.
TEST(CurlHttpClient, AnExchangeReturnsARedirectWithoutFollowingIt) {
  ClientFixture f;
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
    server.handle([&c](const test::ReceivedRequest&) {
      return c.location.empty() ? Reply::status_only(c.status, "moved") : Reply::redirect(c.status, c.location);
    });
    const std::size_t before = server.request_count();
    HttpExchange hop;
    hop.method = "GET";
    hop.url = server.base() + "/dir/a";
    hop.deadline = SteadyClock::now() + std::chrono::seconds(5);
    hop.max_body_bytes = kMaxHttpBodyBytes;
    const auto r = f.client.exchange(hop);
    ASSERT_TRUE(r.ok()) << c.label << ": " << r.error();
    EXPECT_EQ(r.value().status, c.status) << c.label;
    EXPECT_EQ(r.value().location, c.resolved) << c.label;
    EXPECT_EQ(server.request_count() - before, 1U) << c.label;
  }
}

// The exchange asks for its proxy once, with its own address, and goes where it is told.
TEST(CurlHttpClient, AnExchangeGoesThroughTheProxyItIsGiven) {
  ClientFixture f;
  LoopbackHttpServer proxy;
  ASSERT_TRUE(proxy.ok());
  proxy.handle([](const test::ReceivedRequest&) { return Reply::status_only(200, "via proxy"); });
  std::vector<std::string> asked;
  HttpExchange hop;
  hop.method = "GET";
  hop.url = "http://updates.morrowdesk.invalid/latest.json";
  hop.deadline = SteadyClock::now() + std::chrono::seconds(5);
  hop.max_body_bytes = kMaxHttpBodyBytes;
  hop.proxy_for = [&](std::string_view url) {
    asked.emplace_back(url);
    return std::optional<std::string>("127.0.0.1:" + std::to_string(proxy.port()));
  };
  const auto r = f.client.exchange(hop);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().body, "via proxy");
  EXPECT_EQ(asked, std::vector<std::string>{hop.url});
  EXPECT_EQ(proxy.requests().at(0).request_line, "GET http://updates.morrowdesk.invalid/latest.json HTTP/1.1");
}

// An exchange that would start after the request's deadline fails at once, naming the
// request's time-out.
TEST(CurlHttpClient, AnExchangePastItsDeadlineFailsAtOnce) {
  ClientFixture f;
  LoopbackHttpServer server;
  ASSERT_TRUE(server.ok());
  HttpExchange hop;
  hop.method = "GET";
  hop.url = server.base() + "/late";
  hop.timeout = std::chrono::milliseconds(2000);
  hop.deadline = SteadyClock::now() - std::chrono::milliseconds(1);
  hop.max_body_bytes = kMaxHttpBodyBytes;
  const auto r = f.client.exchange(hop);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Operation timed out after 2000 milliseconds");
  EXPECT_EQ(server.request_count(), 0U);
}

TEST(CurlHttpClient, ProxyFromTheRegistryIsUsedForAMatchingHost) {
  ClientFixture f;
  LoopbackHttpServer proxy;
  ASSERT_TRUE(proxy.ok());
  proxy.handle([](const test::ReceivedRequest&) { return Reply::status_only(200, "via proxy"); });
  f.registry.set_proxy("1", "127.0.0.1:" + std::to_string(proxy.port()), "<local>;*.direct.invalid");
  // The name does not resolve anywhere: only the proxy can answer it.
  const auto r = f.send("GET", "http://updates.morrowdesk.invalid/latest.json?x=1");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().body, "via proxy");
  ASSERT_EQ(proxy.request_count(), 1U);
  EXPECT_EQ(proxy.requests()[0].request_line, "GET http://updates.morrowdesk.invalid/latest.json?x=1 HTTP/1.1");
}

TEST(CurlHttpClient, ProxyOverrideGoesDirect) {
  ClientFixture f;
  LoopbackHttpServer proxy;
  LoopbackHttpServer target;
  ASSERT_TRUE(proxy.ok());
  ASSERT_TRUE(target.ok());
  f.registry.set_proxy("1", "http=127.0.0.1:" + std::to_string(proxy.port()), "foo.invalid; 127.0.0.*");
  const auto r = f.send("GET", target.base() + "/x");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(target.request_count(), 1U);
  EXPECT_EQ(proxy.request_count(), 0U);
  EXPECT_EQ(target.requests()[0].request_line, "GET /x HTTP/1.1");
}

TEST(CurlHttpClient, ProxySwitchedOffOrForAnotherSchemeIsNotUsed) {
  ClientFixture f;
  LoopbackHttpServer proxy;
  LoopbackHttpServer target;
  ASSERT_TRUE(proxy.ok());
  ASSERT_TRUE(target.ok());
  f.registry.set_proxy("0", "127.0.0.1:" + std::to_string(proxy.port()), "");
  EXPECT_TRUE(f.send("GET", target.base() + "/a").ok());
  f.registry.set_proxy("1", "https=127.0.0.1:" + std::to_string(proxy.port()), "");
  EXPECT_TRUE(f.send("GET", target.base() + "/b").ok());
  EXPECT_EQ(target.request_count(), 2U);
  EXPECT_EQ(proxy.request_count(), 0U);
  // With the proxy for http switched on, the same address goes through it.
  f.registry.set_proxy("1", "127.0.0.1:" + std::to_string(proxy.port()), "");
  EXPECT_TRUE(f.send("GET", target.base() + "/c").ok());
  EXPECT_EQ(proxy.request_count(), 1U);
  EXPECT_EQ(proxy.requests()[0].target, target.base() + "/c");
}

TEST(CurlHttpClient, ProxyVariablesOfTheEnvironmentAreIgnored) {
  ClientFixture f;
  LoopbackHttpServer proxy;
  LoopbackHttpServer target;
  ASSERT_TRUE(proxy.ok());
  ASSERT_TRUE(target.ok());
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  ::setenv("http_proxy", proxy_url.c_str(), 1);
  ::setenv("ALL_PROXY", proxy_url.c_str(), 1);
  const auto r = f.send("GET", target.base() + "/x");
  ::unsetenv("http_proxy");
  ::unsetenv("ALL_PROXY");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(proxy.request_count(), 0U);
  EXPECT_EQ(target.request_count(), 1U);
}

TEST(CurlHttpClient, OnlyWebAddresses) {
  ClientFixture f;
  EXPECT_FALSE(f.send("GET", "file:///etc/passwd").ok());
  EXPECT_FALSE(f.send("GET", "not a url").ok());
  EXPECT_FALSE(f.send("GET", "").ok());
}

TEST(CurlHttpClient, CancelEndsARequestInFlight) {
  ClientFixture f;
  LoopbackHttpServer server;
  ASSERT_TRUE(server.ok());
  server.handle([](const test::ReceivedRequest&) { return Reply::hang(); });
  Result<HttpResponse> result = fail("not run");
  const auto start = SteadyClock::now();
  std::thread sender([&] { result = f.send("GET", server.base(), std::chrono::seconds(30)); });
  ASSERT_TRUE(server.wait_requests(1));
  f.client.cancel_all();
  sender.join();
  EXPECT_FALSE(result.ok());
  EXPECT_LT(SteadyClock::now() - start, std::chrono::seconds(10));
  EXPECT_FALSE(f.send("GET", server.base()).ok());  // and every later one at once
}

TEST(CurlHttpClient, ManyThreadsAtOnce) {
  ClientFixture f;
  LoopbackHttpServer server;
  ASSERT_TRUE(server.ok());
  std::vector<std::thread> threads;
  std::atomic<int> answered{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      if (f.send("GET", server.base() + "/" + std::to_string(i)).ok()) ++answered;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(answered.load(), 8);
}

}  // namespace
}  // namespace md
