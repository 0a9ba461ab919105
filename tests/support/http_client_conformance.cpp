/*
 * Runs one set of parameterised cases against whichever HTTP client the test program supplies,
 * with real loopback servers as the other end. The fixture makes a new client for each case; send
 * takes a request through the redirect-following layer, while exchange calls the client for a
 * single hop. Both work on a second thread with a bounded wait. Cases check two sides: the result
 * the client returns, and the requests the servers recorded, which show what was sent, how often
 * and by which way. Texts and habits that differ between clients come from the HttpClientKind
 * parameter.
 */
#include "support/http_client_conformance.hpp"

#include <atomic>
#include <future>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/http/http_session.hpp"
#include "support/loopback_http_server.hpp"

namespace md::test {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// GoogleTest finds this overload by the argument's namespace and uses it to show the parameter in
// its output; without it the struct would be printed as raw bytes.
void PrintTo(const HttpClientKind& kind, std::ostream* out) { *out << kind.name; }

HttpRequest http_request(std::string method, std::string url, std::chrono::milliseconds timeout) {
  HttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.timeout = timeout;
  return r;
}

ProxyAndTarget::ProxyAndTarget() {
  proxy.handle([](const ReceivedRequest&) { return Reply::status_only(200, "proxy"); });
  target.handle([](const ReceivedRequest&) { return Reply::status_only(200, "direct"); });
}

// The clock starts here, not when the exchange begins, so a hop should be built just before it is
// used. The time-out is kept beside the absolute deadline because error texts may name it.
HttpExchange single_hop(std::string url, std::chrono::milliseconds timeout) {
  HttpExchange hop;
  // Assigns only the HttpRequest base part of the hop; the fields that HttpExchange adds are set
  // separately below.
  static_cast<HttpRequest&>(hop) = http_request("GET", std::move(url), timeout);
  hop.deadline = SteadyClock::now() + timeout;
  hop.max_body_bytes = kMaxHttpBodyBytes;
  return hop;
}

std::string without_default_port(std::string target) {
  const std::size_t authority = target.find("://");
  if (authority == std::string::npos) return target;
  const std::size_t path = target.find('/', authority + 3);
  const std::size_t port = target.rfind(":80", path);
  if (port != std::string::npos && port > authority && port + 3 == path) target.erase(port, 3);
  return target;
}

Result<HttpResponse> send_bounded(ClientUnderTest& under_test, const HttpRequest& request) {
  // Capturing by reference is sound because get() below waits for the task before this function
  // returns.
  auto answer = std::async(std::launch::async, [&] { return send_following_redirects(under_test.client(), request); });
  if (answer.wait_for(kAnswerBound) != std::future_status::ready) {
    ADD_FAILURE() << "no answer within the bound: " << request.method << " " << request.url;
    // ADD_FAILURE records the failure without leaving the function, so the cancel still runs. It
    // has to end the call in flight, since get() below waits with no bound of its own.
    under_test.cancel_all();
  }
  return answer.get();
}

// The same bounded wait as send_bounded, but the client is called directly, so no redirect is
// followed on the way.
Result<HttpResponse> exchange_bounded(ClientUnderTest& under_test, const HttpExchange& hop) {
  auto answer = std::async(std::launch::async, [&] { return under_test.client().exchange(hop); });
  if (answer.wait_for(kAnswerBound) != std::future_status::ready) {
    ADD_FAILURE() << "no answer within the bound: " << hop.method << " " << hop.url;
    under_test.cancel_all();
  }
  return answer.get();
}

// A status such as 404 or 500 must arrive as a value with its body; errors are kept for requests
// that got no answer. The handler gives the same reply to HEAD, for which the client must report
// an empty body.
TEST_P(HttpClientConformance, AnyStatusIsAResponse) {
  LoopbackHttpServer server;
  ASSERT_TRUE(server.ok());
  const std::vector<int> statuses = {200, 404, 405, 500};
  for (const int status : statuses) {
    server.handle([status](const ReceivedRequest&) { return Reply::status_only(status, "<p>body</p>"); });
    auto r = send(http_request("GET", server.base() + "/latest.json?x=1"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r.value().status, status);
    EXPECT_EQ(r.value().body, "<p>body</p>");
    r = send(http_request("HEAD", server.base() + "/"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r.value().status, status);
    EXPECT_EQ(r.value().body, "");
  }
  const auto requests = server.requests();
  // Each status makes a GET and then a HEAD, so four statuses leave eight requests, with GETs at
  // even places and HEADs at odd ones.
  ASSERT_EQ(requests.size(), 2 * statuses.size());
  EXPECT_EQ(requests[0].request_line, "GET /latest.json?x=1 HTTP/1.1");
  EXPECT_EQ(requests[0].target, "/latest.json?x=1");
  EXPECT_EQ(requests[1].request_line, "HEAD / HTTP/1.1");
  EXPECT_EQ(requests[0].headers.at("user-agent"), "morrowdesk-installer/0.3.12");
}

TEST_P(HttpClientConformance, PostSendsBodyAndHeaders) {
  LoopbackHttpServer server;
  ASSERT_TRUE(server.ok());
  server.handle([](const ReceivedRequest&) { return Reply::status_only(201, "{}"); });
  auto request = http_request("POST", server.base() + "/api/v1/telemetry/install_event");
  // The agent replaced and a header left out by an empty value.
  request.headers = {{"Content-Type", "application/json"},
                     {"X-Morrowdesk-Probe", "a b; c"},
                     {"User-Agent", "morrowdesk-test"},
                     {"X-Left-Out", ""}};
  request.body = R"({"event_type":"app_launched","name":"\u4e2d"})";
  const auto r = send(request);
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
  // An Expect header would ask the server for an interim answer before the body is sent. A cookie
  // would mean that the client adds state of its own to the request.
  EXPECT_FALSE(req.headers.contains("expect"));
  EXPECT_FALSE(req.headers.contains("cookie"));
}

TEST_P(HttpClientConformance, WithoutBodyTheAnswerIsCompleteAfterTheHeaders) {
  LoopbackHttpServer server;
  ASSERT_TRUE(server.ok());
  // Headers promise a body that never comes: waiting for it would end in the time-out.
  server.handle([](const ReceivedRequest&) { return Reply::headers_then_hang(404); });
  auto request = http_request("POST", server.base() + "/e", 20s);
  request.body = "{}";
  request.read_body = false;
  const auto start = SteadyClock::now();
  const auto r = send(request);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r.value().status, 404);
  EXPECT_EQ(r.value().body, "");
  // Half of the 20 s time-out, so a client that waits for the body and only then reports the 404
  // fails here too.
  EXPECT_LT(SteadyClock::now() - start, 10s);
}

TEST_P(HttpClientConformance, RedirectsAreFollowedAndALoopEnds) {
  LoopbackHttpServer server;
  LoopbackHttpServer other("127.0.0.2");
  ASSERT_TRUE(server.ok());
  ASSERT_TRUE(other.ok());
  other.handle([](const ReceivedRequest&) { return Reply::status_only(200, "elsewhere"); });
  // "/moved" takes two hops: to "/dir/relative", then "../final" read against that address gives
  // "/final". The expected body "here" therefore shows that a relative target is resolved against
  // the latest address and not the first one.
  server.handle([&other](const ReceivedRequest& req) {
    if (req.target == "/final") return Reply::status_only(200, "here");
    if (req.target == "/direct") return Reply::redirect(302, "/final");
    if (req.target == "/moved") return Reply::redirect(301, "/dir/relative");
    if (req.target == "/dir/relative") return Reply::redirect(302, "../final");
    if (req.target == "/away") return Reply::redirect(308, other.base() + "/landing?x=1");
    // Each target is new ("/loop", "/loopx", "/loopxx"), so remembering visited addresses would
    // not end the chain; only a limit on the number of redirects does.
    return Reply::redirect(302, req.target + "x");  // forever
  });
  for (const char* path : {"/direct", "/moved"}) {
    const auto r = send(http_request("GET", server.base() + path));
    ASSERT_TRUE(r) << path << ": " << r.error();
    EXPECT_EQ(r.value().body, "here") << path;
  }
  auto r = send(http_request("GET", server.base() + "/away"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r.value().body, "elsewhere");
  EXPECT_EQ(other.requests().at(0).request_line, "GET /landing?x=1 HTTP/1.1");

  const std::size_t before = server.request_count();
  r = send(http_request("GET", server.base() + "/loop"));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("redirect"), std::string::npos) << r.error();
  EXPECT_EQ(server.request_count() - before, 11U);  // the request and ten redirects
}

TEST_P(HttpClientConformance, PostRedirectedWith307StaysAPost) {
  LoopbackHttpServer server;
  ASSERT_TRUE(server.ok());
  server.handle([](const ReceivedRequest& req) {
    if (req.target == "/a") return Reply::redirect(307, "/b");
    return Reply::status_only(201);
  });
  auto request = http_request("POST", server.base() + "/a", 5s);
  request.body = "{}";
  // The final body is not wanted, but the redirect must still be followed and the request body
  // sent a second time.
  request.read_body = false;
  const auto r = send(request);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r.value().status, 201);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].body, "{}");
}

// For a POST, 301, 302 and 303 turn the next request into a GET without a body, while 307 and 308
// repeat method and body. HEAD stays HEAD after a 303, as turning it into a GET would fetch a body
// nobody asked for.
TEST_P(HttpClientConformance, RedirectKeepsOrChangesTheMethod) {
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
  // Declared after the cases and so destroyed before them, which keeps the case that the handler
  // refers to alive as long as the server.
  LoopbackHttpServer server;
  ASSERT_TRUE(server.ok());
  for (const Case& c : cases) {
    server.handle([&c](const ReceivedRequest& req) {
      if (req.target == "/a") return Reply::redirect(c.status, "/b");
      return Reply::status_only(200);
    });
    const std::size_t before = server.request_count();
    auto request = http_request(c.method, server.base() + "/a");
    if (c.method == "POST") request.body = "{}";
    const auto r = send(request);
    ASSERT_TRUE(r) << c.status << " " << c.method << ": " << r.error();
    const auto requests = server.requests();
    // Exactly two new requests, the original and the redirected one, so that back() below is
    // surely the redirected one. The check is fatal because the later ones rest on it.
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_EQ(requests.back().method, c.next_method) << c.status << " " << c.method;
    EXPECT_EQ(requests.back().body, c.next_body) << c.status << " " << c.method;
  }
}

TEST_P(HttpClientConformance, ClosedPortIsAnError) {
  const std::string authority = "127.0.0.1:" + std::to_string(closed_port());
  const auto r = send(http_request("GET", "http://" + authority + "/x"));
  ASSERT_FALSE(r);
  // Checked apart from the prefix, because an empty refused_prefix accepts every text, even an
  // empty one.
  EXPECT_FALSE(r.error().empty());
  EXPECT_TRUE(r.error().starts_with(GetParam().refused_prefix(authority))) << r.error();
}

// The client starts a TLS handshake with a server that speaks plain HTTP. The error must begin
// like that of a refused connection, and the server must not have counted the handshake bytes as a
// request.
TEST_P(HttpClientConformance, SecureAddressOfAPlainServerIsAnError) {
  LoopbackHttpServer server;
  ASSERT_TRUE(server.ok());
  const auto r = send(http_request("GET", "https://" + server.authority() + "/x"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with(GetParam().refused_prefix(server.authority()))) << r.error();
  EXPECT_EQ(server.request_count(), 0U);
}

TEST_P(HttpClientConformance, ConnectionClosedWithoutAnswerIsAnError) {
  LoopbackHttpServer server;
  ASSERT_TRUE(server.ok());
  server.handle([](const ReceivedRequest&) { return Reply::close(); });
  const auto r = send(http_request("GET", server.base() + "/x"));
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  // Clients word this error differently, so the server's name is demanded only of the kinds that
  // promise it.
  if (GetParam().closed_error_names_server) {
    EXPECT_NE(r.error().find(server.authority()), std::string::npos) << r.error();
  }
}

// Silence after the request, and a body that stops after its headers: the time-out covers
// the whole request, not only its start.
TEST_P(HttpClientConformance, NoAnswerEndsAtTheTimeOut) {
  struct Case {
    const char* label;
    Reply reply;
    const char* method;
    std::chrono::milliseconds timeout;
    bool read_body;
  };
  const std::vector<Case> cases = {
      {"HEAD without a body", Reply::hang(), "HEAD", 3000ms, false},
      {"GET, no answer", Reply::hang(), "GET", 1500ms, true},
      {"GET, headers only", Reply::headers_then_hang(200), "GET", 1500ms, true},
  };
  LoopbackHttpServer server;
  ASSERT_TRUE(server.ok());
  for (const Case& c : cases) {
    server.handle([&c](const ReceivedRequest&) { return c.reply; });
    auto request = http_request(c.method, server.base() + "/slow", c.timeout);
    request.read_body = c.read_body;
    const auto start = SteadyClock::now();
    const auto r = send(request);
    const auto took = SteadyClock::now() - start;
    ASSERT_FALSE(r) << c.label;
    EXPECT_NE(r.error().find("timed out"), std::string::npos) << c.label << ": " << r.error();
    // The lower bound shows that the client really waited, with 500 ms allowed for coarse timers;
    // the upper one leaves 5 s for a slow machine. For the 1500 ms cases the accepted span runs
    // from 1 s to just under 6.5 s.
    EXPECT_GE(took, c.timeout - 500ms) << c.label;
    EXPECT_LT(took, c.timeout + 5s) << c.label;
  }
}

TEST_P(HttpClientConformance, TimeOutCoversTheWholeRedirectChain) {
  LoopbackHttpServer server;
  ASSERT_TRUE(server.ok());
  server.handle([](const ReceivedRequest& req) {
    if (req.target == "/start") return Reply::redirect(302, "/stuck");
    return Reply::hang();
  });
  const auto start = SteadyClock::now();
  const auto r = send(http_request("GET", server.base() + "/start", 1500ms));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("timed out"), std::string::npos) << r.error();
  // Two requests show that the redirect was followed and that the time ran out in the second hop.
  // The 1500 ms limit was given once, for the whole chain.
  EXPECT_EQ(server.request_count(), 2U);
  EXPECT_LT(SteadyClock::now() - start, 5s);
}

TEST_P(HttpClientConformance, HugeBodyEndsWithAnError) {
  LoopbackHttpServer server;
  ASSERT_TRUE(server.ok());
  // "/declared" sends 5 x 1,048,576 = 5,242,880 bytes, which must be over the limit. "/fits" sends
  // exactly kMaxHttpBodyBytes and must pass, so the limit itself is still allowed.
  server.handle([](const ReceivedRequest& req) {
    if (req.target == "/declared") return Reply::status_only(200, std::string(5U << 20, 'x'));
    if (req.target == "/fits") return Reply::status_only(200, std::string(kMaxHttpBodyBytes, 'y'));
    return Reply::endless_body();
  });
  for (const char* path : {"/declared", "/endless"}) {
    const auto r = send(http_request("GET", server.base() + path, 20s));
    ASSERT_FALSE(r) << path;
    // The exact text matters for "/endless": a client that reads on without counting would end in
    // the 20 s time-out, with another error.
    EXPECT_EQ(r.error(), "response body too large") << path;
  }
  const auto r = send(http_request("GET", server.base() + "/fits", 20s));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r.value().body.size(), kMaxHttpBodyBytes);
}

// One exchange alone: a redirect comes back with its target read against the address,
// and is not followed.
TEST_P(HttpClientConformance, AnExchangeReturnsARedirectWithoutFollowingIt) {
  LoopbackHttpServer server;
  ASSERT_TRUE(server.ok());
  struct Case {
    const char* label;
    int status;
    std::string location;  // empty: no Location header
    std::optional<std::string> resolved;
  };
  // The address asked for is "/dir/a", so "../c" resolves to "/c". The other host is only named in
  // the answer and must not be contacted. A 303 without a Location header is still a normal
  // response, with no location set.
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
    const auto r = exchange(single_hop(server.base() + "/dir/a"));
    ASSERT_TRUE(r) << c.label << ": " << r.error();
    EXPECT_EQ(r.value().status, c.status) << c.label;
    EXPECT_EQ(r.value().location, c.resolved) << c.label;
    EXPECT_EQ(server.request_count() - before, 1U) << c.label;
  }
}

// The exchange asks for its proxy once, with its address as it goes out, and goes where
// it is told.
TEST_P(HttpClientConformance, AnExchangeGoesThroughTheProxyItIsGiven) {
  LoopbackHttpServer proxy;
  ASSERT_TRUE(proxy.ok());
  proxy.handle([](const ReceivedRequest&) { return Reply::status_only(200, "via proxy"); });
  struct Case {
    const char* url;
    const char* on_the_wire;
  };
  // The second address shows the clean-up before sending: the leading blank goes, the inner blank
  // becomes %20 and the fragment "#part" is dropped. Both proxy_for and the proxy must see that
  // cleaned form.
  for (const Case& c :
       {Case{"http://updates.morrowdesk.invalid/latest.json", "http://updates.morrowdesk.invalid/latest.json"},
        Case{" http://updates.morrowdesk.invalid/latest json#part",
             "http://updates.morrowdesk.invalid/latest%20json"}}) {
    std::vector<std::string> asked;
    HttpExchange hop = single_hop(c.url);
    // The callback fills a local vector from the sending thread. Reading it after exchange() is
    // free of races, because the future's get() has by then waited for that thread.
    hop.proxy_for = [&](std::string_view url) {
      asked.emplace_back(url);
      return std::optional<std::string>(proxy.authority());
    };
    const std::size_t before = proxy.request_count();
    const auto r = exchange(hop);
    ASSERT_TRUE(r) << c.url << ": " << r.error();
    EXPECT_EQ(r.value().body, "via proxy");
    // Comparing the whole vector checks the number of calls as well as the address: a second
    // question to proxy_for would add an element.
    EXPECT_EQ(asked, std::vector<std::string>{c.on_the_wire});
    ASSERT_EQ(proxy.request_count(), before + 1) << c.url;
    const auto seen = proxy.requests().back();
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(without_default_port(seen.target), c.on_the_wire);
    EXPECT_TRUE(seen.request_line.ends_with(" HTTP/1.1")) << seen.request_line;
  }
}

// An exchange that starts after the request's deadline fails without waiting, naming the
// request's time-out.
TEST_P(HttpClientConformance, AnExchangePastItsDeadlineFailsAtOnce) {
  LoopbackHttpServer server;
  ASSERT_TRUE(server.ok());
  server.handle([](const ReceivedRequest&) { return Reply::hang(); });
  HttpExchange hop = single_hop(server.base() + "/late", 2000ms);
  // Only the deadline moves into the past; the time-out stays at 2000 ms, and that is the figure
  // the error has to name.
  hop.deadline = SteadyClock::now() - 1ms;
  const auto r = exchange(hop);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), GetParam().past_deadline_error(2000ms, server.authority()));
  // For a kind without this flag, the request may already have reached the server before the
  // failure, so the count is left open.
  if (GetParam().past_deadline_sends_nothing) {
    EXPECT_EQ(server.request_count(), 0U);
  }
}

TEST_P(HttpClientConformance, ProxyFromTheRegistryIsUsedForAMatchingHost) {
  LoopbackHttpServer proxy;
  ASSERT_TRUE(proxy.ok());
  proxy.handle([](const ReceivedRequest&) { return Reply::status_only(200, "via proxy"); });
  // The host matches neither entry of the override: it has dots, so "<local>" does not cover it,
  // and it does not end in ".direct.invalid".
  under_test_->set_proxy("1", proxy.authority(), "<local>;*.direct.invalid");
  // The name does not resolve anywhere: only the proxy can answer it.
  const auto r = send(http_request("GET", "http://updates.morrowdesk.invalid/latest.json?x=1"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r.value().body, "via proxy");
  ASSERT_EQ(proxy.request_count(), 1U);
  const auto seen = proxy.requests()[0];
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(without_default_port(seen.target), "http://updates.morrowdesk.invalid/latest.json?x=1");
  EXPECT_TRUE(seen.request_line.ends_with(" HTTP/1.1")) << seen.request_line;
}

// Which addresses go through the proxy, by ProxyServer and ProxyOverride. Addresses that
// go direct to a name that does not resolve fail, and the proxy sees nothing of them.
TEST_P(HttpClientConformance, ProxyChoicePerAddress) {
  ProxyAndTarget servers;
  ASSERT_TRUE(servers.ok());
  LoopbackHttpServer& proxy = servers.proxy;
  LoopbackHttpServer& target = servers.target;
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
      {"wildcard override of this scheme's proxy", "1", "http=" + p, "foo.invalid; 127.0.0.*", t, false},
      {"host and port override", "1", p, "foo.invalid;" + target.authority(), t, false},
      {"override for another scheme", "1", p, "https://127.0.0.*", t, true},
      {"<local> and a dotless name", "1", p, "<local>", "http://morrowdesk-nodots-test/x", false},
      {"dotless name without <local>", "1", p, "*.invalid", "http://morrowdesk-nodots-test/x", true},
      {"<local> and a dotted name", "1", p, "<local>", "http://updates.morrowdesk.invalid/x", true},
      {"domain wildcard", "1", p, "*.morrowdesk.invalid", "http://updates.morrowdesk.invalid/x", false},
  };
  for (const Case& c : cases) {
    // A client of its own for each case, so that no proxy values, connections or cached choices
    // carry over from the one before.
    const auto under_test = GetParam().make();
    under_test->set_proxy(c.enable, c.server, c.bypass);
    const std::size_t through_proxy = proxy.request_count();
    const std::size_t direct = target.request_count();
    const auto r = send_bounded(*under_test, http_request("GET", c.url, 5s));
    EXPECT_EQ(proxy.request_count() - through_proxy, c.proxied ? 1U : 0U) << c.label;
    if (c.proxied) {
      ASSERT_TRUE(r) << c.label << ": " << r.error();
      EXPECT_EQ(r.value().body, "proxy") << c.label;
      EXPECT_EQ(without_default_port(proxy.requests().back().target), c.url) << c.label;
    } else if (c.url == t) {
      ASSERT_TRUE(r) << c.label << ": " << r.error();
      EXPECT_EQ(r.value().body, "direct") << c.label;
      EXPECT_EQ(target.request_count() - direct, 1U) << c.label;
    } else {
      EXPECT_FALSE(r) << c.label;
    }
  }
}

TEST_P(HttpClientConformance, EachRedirectGetsItsOwnProxyChoice) {
  LoopbackHttpServer proxy;
  LoopbackHttpServer target;
  ASSERT_TRUE(proxy.ok());
  ASSERT_TRUE(target.ok());
  // The proxy sends the client on to the target, which the override lets it reach directly.
  proxy.handle([&target](const ReceivedRequest&) { return Reply::redirect(302, target.base() + "/final"); });
  target.handle([](const ReceivedRequest&) { return Reply::status_only(200, "final"); });
  // The first host does not match the override and goes to the proxy; the redirect target does
  // match and goes direct. A client that kept the first choice would ask the proxy again and get
  // the same redirect each time, until the redirect limit.
  under_test_->set_proxy("1", proxy.authority(), "127.0.0.*");
  const auto r = send(http_request("GET", "http://updates.morrowdesk.invalid/start"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r.value().body, "final");
  EXPECT_EQ(without_default_port(proxy.requests().at(0).target), "http://updates.morrowdesk.invalid/start");
  // The target sees only a path here, the form for a direct request; a request written for a proxy
  // would carry the whole address.
  EXPECT_EQ(target.requests().at(0).request_line, "GET /final HTTP/1.1");
}

// Both clients refuse the same requests before anything is sent, with the same texts.
TEST_P(HttpClientConformance, RequestsThatCannotBeSentAreErrors) {
  LoopbackHttpServer server;
  ASSERT_TRUE(server.ok());
  struct Case {
    const char* label;
    HttpRequest request;
    std::string error;
  };
  // A refused address is quoted in its cleaned form, so "not a url" appears with %20, while a
  // method is quoted as given. A blank in the method would shift the fields of the request line.
  std::vector<Case> cases = {
      {"file address", http_request("GET", "file:///C:/windows/win.ini"),
       "not a web address: \"file:///C:/windows/win.ini\""},
      {"file address of this system", http_request("GET", "file:///etc/passwd"),
       "not a web address: \"file:///etc/passwd\""},
      {"no address", http_request("GET", "not a url"), "not a web address: \"not%20a%20url\""},
      {"empty address", http_request("GET", ""), "not a web address: \"\""},
      {"method with a blank", http_request("GET /x", server.base()), "not an HTTP method: \"GET /x\""},
      {"empty method", http_request("", server.base()), "not an HTTP method: \"\""},
  };
  cases.push_back(
      {"header with a line end", http_request("GET", server.base()), "not a valid request header: \"X-Test\""});
  // The line end would start a second header on the wire. The error names the header only and
  // leaves its value out.
  cases.back().request.headers = {{"X-Test", "a\r\nInjected: yes"}};
  cases.push_back(
      {"header name with a colon", http_request("GET", server.base()), "not a valid request header: \"X:Test\""});
  cases.back().request.headers = {{"X:Test", "a"}};
  for (const Case& c : cases) {
    const auto r = send(c.request);
    ASSERT_FALSE(r) << c.label;
    EXPECT_EQ(r.error(), c.error) << c.label;
  }
  EXPECT_EQ(server.request_count(), 0U);
}

TEST_P(HttpClientConformance, CancelEndsARequestInFlightAndEveryLaterOne) {
  LoopbackHttpServer server;
  ASSERT_TRUE(server.ok());
  server.handle([](const ReceivedRequest&) { return Reply::hang(); });
  const auto start = SteadyClock::now();
  // Sent without the fixture's send, which would block this thread and so leave no chance to
  // cancel. The 60 s time-out lies beyond every bound in this case, so it cannot be what ends the
  // request.
  auto answer = std::async(std::launch::async, [&] {
    return send_following_redirects(under_test_->client(), http_request("GET", server.base(), 60s));
  });
  // Makes sure the request has reached the server before the cancel; otherwise the case might only
  // test a cancel that comes before sending.
  ASSERT_TRUE(server.wait_requests(1));
  under_test_->cancel_all();
  ASSERT_EQ(answer.wait_for(kAnswerBound), std::future_status::ready);
  const auto r = answer.get();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("cancelled"), std::string::npos) << r.error();
  EXPECT_LT(SteadyClock::now() - start, 10s);

  // The server would now answer at once, so the second failure can only come from the earlier
  // cancel. The count staying at 1 shows that nothing more was sent.
  server.handle([](const ReceivedRequest&) { return Reply::status_only(200); });
  const auto later = send(http_request("GET", server.base()));
  ASSERT_FALSE(later);
  EXPECT_NE(later.error().find("cancelled"), std::string::npos) << later.error();
  EXPECT_EQ(server.request_count(), 1U);
}

TEST_P(HttpClientConformance, ManyThreadsAtOnce) {
  LoopbackHttpServer server;
  ASSERT_TRUE(server.ok());
  server.handle([](const ReceivedRequest& req) { return Reply::status_only(200, req.target); });
  std::vector<std::thread> threads;
  std::atomic<int> answered{0};
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop goes on changing it. The server echoes each
    // path, so an answer handed to the wrong thread is not counted. The threads only raise an
    // atomic counter, and the check is made after all have joined.
    threads.emplace_back([&, i] {
      const auto r =
          send_following_redirects(under_test_->client(), http_request("GET", server.base() + "/" + std::to_string(i)));
      if (r && r.value().body == "/" + std::to_string(i)) ++answered;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(answered.load(), 8);
}

}  // namespace md::test
