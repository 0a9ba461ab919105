// The WinHTTP client against servers of the test on 127.0.0.1: the cases both clients pass
// (support/http_client_conformance.cpp), and what only this client does: the proxy's
// Windows logon, automatic proxy configuration and the settings as Windows stores them.
#include "platform/win32/win32_http_client.hpp"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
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
#include "support/case_name.hpp"
#include "support/http_client_conformance.hpp"
#include "support/loopback_http_server.hpp"
#include "support/memory_registry.hpp"

namespace md::win32 {
namespace {

using namespace std::chrono_literals;
using test::HttpClientConformance;
using test::LoopbackHttpServer;
using test::ProxyAndTarget;
using test::ReceivedRequest;
using test::Reply;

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

// The WinHTTP client with a registry held in memory and automatic configuration as the
// test sets it.
struct Fixture final : test::ClientUnderTest {
  HttpClient& client() override { return winhttp; }
  void set_proxy(const std::string& enable, const std::string& server, const std::string& bypass) override {
    registry.put(Hive::CurrentUser, kInternetSettingsKey, "ProxyEnable", enable);
    registry.put(Hive::CurrentUser, kInternetSettingsKey, "ProxyServer", server);
    registry.put(Hive::CurrentUser, kInternetSettingsKey, "ProxyOverride", bypass);
  }
  void cancel_all() override { winhttp.cancel_all(); }
  Result<HttpResponse> send(const HttpRequest& request) { return test::send_bounded(*this, request); }

  test::MemoryRegistry registry;
  // Off unless a test turns it on, so no test looks for a script on the network.
  FakeAutoProxy auto_proxy;
  WinHttpClient winhttp{registry, &auto_proxy};
};

// What the two clients share, with the texts of this client's own errors, which name where
// the request went.
const test::HttpClientKind kWinHttp{
    .name = "winhttp",
    .make = [] { return std::make_unique<Fixture>(); },
    .refused_prefix = [](const std::string& authority) { return "could not connect to " + authority + ": "; },
    .closed_error_names_server = true,
    .past_deadline_error =
        [](std::chrono::milliseconds timeout, const std::string& authority) {
          return "timed out after " + std::to_string(timeout.count()) + " milliseconds waiting for " + authority;
        },
    .past_deadline_sends_nothing = false,
};

INSTANTIATE_TEST_SUITE_P(WinHttp, HttpClientConformance, ::testing::Values(kWinHttp), test::CaseName{});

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
    HttpExchange hop = test::single_hop(c.through_proxy ? "http://updates.morrowdesk.invalid/latest.json"
                                                        : server.base() + "/latest.json");
    if (c.through_proxy) {
      hop.proxy_for = [&](std::string_view) { return std::optional<std::string>(server.authority()); };
    }
    auto answer = std::async(std::launch::async, [&] { return f.winhttp.exchange(hop); });
    ASSERT_EQ(answer.wait_for(test::kAnswerBound), std::future_status::ready);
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
  const auto r = f.send(test::http_request("GET", "http://updates.morrowdesk.invalid/start", 10s));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r.value().body, "final");
  ASSERT_EQ(proxy.request_count(), 1U);
  EXPECT_EQ(test::without_default_port(proxy.requests()[0].target), "http://updates.morrowdesk.invalid/start");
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
  ProxyAndTarget servers;
  ASSERT_TRUE(servers.ok());
  LoopbackHttpServer& proxy = servers.proxy;
  LoopbackHttpServer& target = servers.target;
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
    const auto r = f.send(test::http_request("GET", target.base() + "/x", 10s));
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
    auto answer = std::async(std::launch::async,
                             [&] { return send_following_redirects(client, test::http_request("GET", c.url, 6s)); });
    ASSERT_EQ(answer.wait_for(test::kAnswerBound), std::future_status::ready) << c.label;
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
    const auto r = send_following_redirects(client, test::http_request("GET", target.base() + "/x"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r.value().body, enable != 0 ? "proxy" : "direct");
  }
  ::RegCloseKey(settings);
  ::RegDeleteTreeW(HKEY_CURRENT_USER, testing::wide(key).c_str());
}

}  // namespace
}  // namespace md::win32
