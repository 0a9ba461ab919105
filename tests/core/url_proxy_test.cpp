#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/http/proxy.hpp"
#include "core/http/url.hpp"
#include "core/net/probe.hpp"
#include "core/ports/proxy_resolver.hpp"
#include "core/ports/registry.hpp"
#include "support/case_name.hpp"
#include "support/memory_registry.hpp"

namespace md {
namespace {

struct ProbeAddressCase {
  const char* name;
  const char* url;
  std::optional<std::string> address;  // nothing: not an address
};

void PrintTo(const ProbeAddressCase& c, std::ostream* out) { *out << c.name; }

class ProbeAddress : public testing::TestWithParam<ProbeAddressCase> {};

TEST_P(ProbeAddress, SchemeAndHostOnly) { EXPECT_EQ(probe_address(GetParam().url), GetParam().address); }

INSTANTIATE_TEST_SUITE_P(
    Table, ProbeAddress,
    testing::Values(
        ProbeAddressCase{"plain", "https://example.com", "https://example.com"},
        ProbeAddressCase{"port_path_query", "http://127.0.5.9:8080/install/x/install.ps1?a=1#f", "http://127.0.5.9"},
        ProbeAddressCase{"user_info", "https://user:secret@Host.Example.COM:443/p", "https://host.example.com"},
        ProbeAddressCase{"upper_scheme", "HTTPS://example.com/", "https://example.com"},
        ProbeAddressCase{"surrounding_blanks", "  https://example.com/x \n", "https://example.com"},
        ProbeAddressCase{"ipv6", "http://[::1]:8080/x", "http://[::1]"},
        ProbeAddressCase{"backslashes", "https:\\\\example.com\\x", "https://example.com"},
        ProbeAddressCase{"query_right_after_host", "https://example.com?x=1", "https://example.com"},
        ProbeAddressCase{"other_scheme_without_host", "mailto:someone@example.com", "mailto://"},
        ProbeAddressCase{"other_scheme_with_host", "custom://Box/y", "custom://Box"},
        ProbeAddressCase{"not_an_address", "not a url", std::nullopt}, ProbeAddressCase{"empty", "", std::nullopt},
        ProbeAddressCase{"relative", "/install.ps1", std::nullopt},
        ProbeAddressCase{"no_host", "https://", std::nullopt},
        ProbeAddressCase{"only_a_port", "http://:80/x", std::nullopt},
        ProbeAddressCase{"bad_port", "http://example.com:99999/", std::nullopt},
        ProbeAddressCase{"port_not_a_number", "http://example.com:8o/", std::nullopt},
        ProbeAddressCase{"blank_in_host", "http://exa mple.com/", std::nullopt},
        ProbeAddressCase{"scheme_starts_with_digit", "1http://example.com", std::nullopt},
        ProbeAddressCase{"unclosed_ipv6", "http://[::1/x", std::nullopt}),
    test::CaseName{});

TEST(ParseUrl, PortIsKeptOnlyWhenWritten) {
  const auto with = parse_url("http://h:8080/x");
  ASSERT_TRUE(with);
  EXPECT_EQ(with->port, 8080);
  EXPECT_EQ(effective_port(*with), 8080);
  const auto without = parse_url("https://h/x");
  ASSERT_TRUE(without);
  EXPECT_FALSE(without->port);
  EXPECT_EQ(effective_port(*without), 443);
}

TEST(WebAddress, HttpAndHttpsOnly) {
  EXPECT_TRUE(is_web_address("http://127.0.0.1:7070"));
  EXPECT_TRUE(is_web_address("https://www.example.com/docs"));
  EXPECT_TRUE(is_web_address("HTTPS://www.example.com/"));
  EXPECT_FALSE(is_web_address("https://"));
  EXPECT_FALSE(is_web_address("file:///etc/passwd"));
  EXPECT_FALSE(is_web_address("javascript:alert(1)"));
  EXPECT_FALSE(is_web_address("morrowdesk://app/index.html"));
  EXPECT_FALSE(is_web_address("ftp://example.com"));
  EXPECT_FALSE(is_web_address("http://exa mple.com"));
  EXPECT_FALSE(is_web_address("http://example.com/\n"));
  EXPECT_FALSE(is_web_address(" http://example.com"));
}

TEST(WebAddress, RefusalNamesTheAddress) {
  EXPECT_TRUE(check_web_address("https://www.example.com/"));
  const Status refused = check_web_address("file:///etc/passwd");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "refused to open 'file:///etc/passwd': only http: and https: addresses can be opened");
}

TEST(WildcardMatch, Table) {
  EXPECT_TRUE(wildcard_match("*", ""));
  EXPECT_TRUE(wildcard_match("*.example.com", "a.b.example.com"));
  EXPECT_FALSE(wildcard_match("*.example.com", "example.com"));
  EXPECT_TRUE(wildcard_match("EXAMPLE.com", "example.COM"));
  EXPECT_TRUE(wildcard_match("10.*", "10.1.2.3"));
  EXPECT_TRUE(wildcard_match("*mid*", "amidb"));
  EXPECT_TRUE(wildcard_match("a*b*c", "axxbyyc"));
  EXPECT_FALSE(wildcard_match("a*b*c", "axxbyy"));
  EXPECT_TRUE(wildcard_match("**", "anything"));
  EXPECT_FALSE(wildcard_match("example.com", "example.com.evil"));
}

struct ProxyCase {
  const char* name;
  bool enabled;
  const char* server;
  const char* bypass;
  const char* url;
  std::optional<std::string> proxy;  // nothing: direct
};

void PrintTo(const ProxyCase& c, std::ostream* out) { *out << c.name; }

class ProxyChoice : public testing::TestWithParam<ProxyCase> {};

TEST_P(ProxyChoice, Decides) {
  const ProxyCase& c = GetParam();
  ProxySettings settings;
  settings.enabled = c.enabled;
  settings.server = c.server;
  settings.bypass = c.bypass;
  EXPECT_EQ(proxy_for_url(settings, c.url), c.proxy);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProxyChoice,
    testing::Values(
        ProxyCase{"off", false, "proxy:8080", "", "http://example.com/", std::nullopt},
        ProxyCase{"on_single", true, "proxy:8080", "", "http://example.com/", "proxy:8080"},
        ProxyCase{"single_serves_https", true, "proxy:8080", "", "https://example.com/", "proxy:8080"},
        ProxyCase{"empty_server", true, "", "", "http://example.com/", std::nullopt},
        ProxyCase{"blank_server", true, "   ", "", "http://example.com/", std::nullopt},
        ProxyCase{"default_port", true, "proxy", "", "http://example.com/", "proxy:80"},
        ProxyCase{"with_scheme_prefix", true, "http://proxy:3128/", "", "https://example.com/", "proxy:3128"},
        ProxyCase{"ipv6_proxy", true, "[::1]:8080", "", "http://example.com/", "[::1]:8080"},
        ProxyCase{"bad_port", true, "proxy:80a", "", "http://example.com/", std::nullopt},
        ProxyCase{"per_scheme_http", true, "http=hp:1;https=sp:2", "", "http://example.com/", "hp:1"},
        ProxyCase{"per_scheme_https", true, "http=hp:1;https=sp:2", "", "https://example.com/", "sp:2"},
        ProxyCase{"per_scheme_case_and_blanks", true, " HTTPS=sp:2 ; http=hp:1", "", "https://example.com/", "sp:2"},
        ProxyCase{"per_scheme_missing", true, "http=hp:1", "", "https://example.com/", std::nullopt},
        ProxyCase{"socks_only_is_not_used", true, "socks=s:1080", "", "http://example.com/", std::nullopt},
        ProxyCase{"other_kind_of_proxy", true, "socks5://s:1080", "", "http://example.com/", std::nullopt},
        ProxyCase{"bypass_exact", true, "p:1", "example.com", "http://example.com/x", std::nullopt},
        ProxyCase{"bypass_case", true, "p:1", "EXAMPLE.com", "http://Example.COM/x", std::nullopt},
        ProxyCase{"bypass_wildcard", true, "p:1", "*.example.com", "https://a.example.com/", std::nullopt},
        ProxyCase{"wildcard_needs_the_dot", true, "p:1", "*.example.com", "https://example.com/", "p:1"},
        ProxyCase{"bypass_list", true, "p:1", "foo;10.*;bar", "http://10.2.3.4:8080/", std::nullopt},
        ProxyCase{"bypass_list_no_match", true, "p:1", "foo;10.*;bar", "http://11.2.3.4/", "p:1"},
        ProxyCase{"bypass_blank_separated", true, "p:1", "foo 127.0.0.* ; bar", "http://127.0.0.7/", std::nullopt},
        ProxyCase{"local_matches_dotless", true, "p:1", "<local>", "http://intranet/x", std::nullopt},
        ProxyCase{"local_not_dotted", true, "p:1", "<local>", "http://intranet.corp/x", "p:1"},
        ProxyCase{"local_upper", true, "p:1", "<LOCAL>", "http://box/", std::nullopt},
        ProxyCase{"loopback_is_not_implicit", true, "p:1", "", "http://127.0.0.1/", "p:1"},
        ProxyCase{"minus_loopback_ignored", true, "p:1", "<-loopback>", "http://127.0.0.1/", "p:1"},
        ProxyCase{"bypass_with_port", true, "p:1", "example.com:8080", "http://example.com:8080/", std::nullopt},
        ProxyCase{"bypass_other_port", true, "p:1", "example.com:8080", "http://example.com:9090/", "p:1"},
        ProxyCase{"bypass_scheme_prefix", true, "p:1", "https://*.example.com", "https://a.example.com/", std::nullopt},
        ProxyCase{"bypass_scheme_prefix_other", true, "p:1", "https://*.example.com", "http://a.example.com/", "p:1"},
        ProxyCase{"bypass_everything", true, "p:1", "*", "http://anything.example/", std::nullopt},
        ProxyCase{"not_an_address", true, "p:1", "", "not a url", std::nullopt},
        ProxyCase{"not_a_web_address", true, "p:1", "", "ftp://example.com/", std::nullopt}),
    test::CaseName{});

// A resolver that gives one prepared answer (or none) and records what it was asked.
class FakeResolver final : public AutoProxyResolver {
 public:
  explicit FakeResolver(std::optional<AutoProxyAnswer> answer) : answer_(std::move(answer)) {}
  AutoProxySettings user_settings() override { return {}; }
  std::optional<AutoProxyAnswer> resolve(std::string_view url, bool auto_detect, std::string_view script_url,
                                         std::chrono::milliseconds timeout) override {
    asked.push_back({std::string(url), auto_detect, std::string(script_url), timeout});
    return answer_;
  }

  struct Question {
    std::string url;
    bool auto_detect;
    std::string script_url;
    std::chrono::milliseconds timeout;
  };
  std::vector<Question> asked;

 private:
  std::optional<AutoProxyAnswer> answer_;
};

AutoProxyAnswer direct_answer() {
  AutoProxyAnswer answer;
  answer.direct = true;
  return answer;
}

AutoProxyAnswer proxy_answer(std::vector<std::string> proxies, std::string bypass = "") {
  AutoProxyAnswer answer;
  answer.proxies = std::move(proxies);
  answer.bypass = std::move(bypass);
  return answer;
}

constexpr const char* kScript = "http://wpad.corp.example/proxy.pac";

struct AutoProxyCase {
  const char* name;
  bool auto_detect;
  const char* script;
  std::optional<AutoProxyAnswer> answer;  // nothing: the resolver finds no answer
  const char* manual_server;              // ProxyEnable on with this server; "" for off
  const char* manual_bypass;
  const char* url;
  bool asked;                        // whether the resolver is asked at all
  std::optional<std::string> proxy;  // nothing: direct
};

void PrintTo(const AutoProxyCase& c, std::ostream* out) { *out << c.name; }

class AutoProxyChoice : public testing::TestWithParam<AutoProxyCase> {};

TEST_P(AutoProxyChoice, Decides) {
  const AutoProxyCase& c = GetParam();
  ProxySettings settings;
  settings.enabled = *c.manual_server != '\0';
  settings.server = c.manual_server;
  settings.bypass = c.manual_bypass;
  settings.automatic.auto_detect = c.auto_detect;
  settings.automatic.script_url = c.script;
  FakeResolver resolver(c.answer);
  EXPECT_EQ(choose_proxy(settings, c.url, &resolver, std::chrono::milliseconds(1234)), c.proxy);
  if (!c.asked) {
    EXPECT_TRUE(resolver.asked.empty());
    return;
  }
  ASSERT_EQ(resolver.asked.size(), 1U);
  EXPECT_EQ(resolver.asked[0].url, c.url);
  EXPECT_EQ(resolver.asked[0].auto_detect, c.auto_detect);
  EXPECT_EQ(resolver.asked[0].script_url, c.script);
  EXPECT_EQ(resolver.asked[0].timeout, std::chrono::milliseconds(1234));
}

INSTANTIATE_TEST_SUITE_P(
    Table, AutoProxyChoice,
    testing::Values(
        // Automatic configuration off: the resolver is not asked, the manual values decide.
        AutoProxyCase{"off_manual_decides", false, "", proxy_answer({"auto:1"}), "p:1", "", "http://example.com/",
                      false, "p:1"},
        AutoProxyCase{"off_and_no_manual", false, "", proxy_answer({"auto:1"}), "", "", "http://example.com/", false,
                      std::nullopt},
        AutoProxyCase{"blank_script_is_none", false, "  ", proxy_answer({"auto:1"}), "p:1", "", "http://example.com/",
                      false, "p:1"},
        // An answer counts before the manual values.
        AutoProxyCase{"auto_detect_direct", true, "", direct_answer(), "p:1", "", "http://example.com/", true,
                      std::nullopt},
        AutoProxyCase{"script_one_proxy", false, kScript, proxy_answer({"auto:8080"}), "p:1", "",
                      "https://example.com/x?y=1", true, "auto:8080"},
        AutoProxyCase{"both_asked_together", true, kScript, proxy_answer({"auto:8080"}), "", "", "http://example.com/",
                      true, "auto:8080"},
        AutoProxyCase{"list_first_counts", true, "", proxy_answer({"first:1", "second:2"}), "", "",
                      "http://example.com/", true, "first:1"},
        AutoProxyCase{"list_in_one_text", true, "", proxy_answer({" first:1; second:2 "}), "", "",
                      "http://example.com/", true, "first:1"},
        AutoProxyCase{"per_scheme_http", true, "", proxy_answer({"http=hp:1;https=sp:2"}), "", "",
                      "http://example.com/", true, "hp:1"},
        AutoProxyCase{"per_scheme_https", true, "", proxy_answer({"http=hp:1", "HTTPS=sp:2"}), "", "",
                      "https://example.com/", true, "sp:2"},
        AutoProxyCase{"per_scheme_missing_is_direct", true, "", proxy_answer({"https=sp:2"}), "p:1", "",
                      "http://example.com/", true, std::nullopt},
        AutoProxyCase{"default_port", true, "", proxy_answer({"auto"}), "", "", "http://example.com/", true, "auto:80"},
        AutoProxyCase{"direct_word", true, "", proxy_answer({"DIRECT", "auto:1"}), "p:1", "", "http://example.com/",
                      true, std::nullopt},
        AutoProxyCase{"direct_word_after_a_proxy", true, "", proxy_answer({"auto:1;direct"}), "", "",
                      "http://example.com/", true, "auto:1"},
        AutoProxyCase{"unusable_kind_skipped", true, "", proxy_answer({"socks=s:1", "socks5://s:2", "auto:3"}), "", "",
                      "http://example.com/", true, "auto:3"},
        AutoProxyCase{"nothing_usable_is_direct", true, "", proxy_answer({"socks=s:1"}), "p:1", "",
                      "http://example.com/", true, std::nullopt},
        AutoProxyCase{"answer_bypass", true, "", proxy_answer({"auto:1"}, "*.example.com"), "", "",
                      "http://a.example.com/", true, std::nullopt},
        AutoProxyCase{"answer_bypass_no_match", true, "", proxy_answer({"auto:1"}, "*.example.com"), "", "",
                      "http://example.org/", true, "auto:1"},
        AutoProxyCase{"manual_bypass_does_not_apply_to_an_answer", true, "", proxy_answer({"auto:1"}), "p:1",
                      "*.example.com", "http://a.example.com/", true, "auto:1"},
        AutoProxyCase{"loopback_is_asked", true, "", proxy_answer({"auto:1"}), "", "", "http://127.0.0.1:8080/x", true,
                      "auto:1"},
        // No answer: the manual values decide as without automatic configuration.
        AutoProxyCase{"fails_manual", true, kScript, std::nullopt, "p:1", "", "http://example.com/", true, "p:1"},
        AutoProxyCase{"fails_manual_off", true, "", std::nullopt, "", "", "http://example.com/", true, std::nullopt},
        AutoProxyCase{"fails_manual_bypass", false, kScript, std::nullopt, "p:1", "<local>;*.example.com",
                      "http://a.example.com/", true, std::nullopt},
        AutoProxyCase{"fails_manual_per_scheme", true, "", std::nullopt, "http=hp:1;https=sp:2", "",
                      "https://example.com/", true, "sp:2"},
        // Only web addresses are looked at.
        AutoProxyCase{"other_scheme", true, kScript, proxy_answer({"auto:1"}), "p:1", "", "ftp://example.com/", false,
                      std::nullopt},
        AutoProxyCase{"not_an_address", true, kScript, proxy_answer({"auto:1"}), "p:1", "", "not a url", false,
                      std::nullopt}),
    test::CaseName{});

TEST(AutoProxyChoice, WithoutAResolverTheManualValuesDecide) {
  ProxySettings settings;
  settings.enabled = true;
  settings.server = "p:1";
  settings.bypass = "*.example.com";
  settings.automatic.auto_detect = true;
  settings.automatic.script_url = kScript;
  for (const char* url : {"http://example.org/", "http://a.example.com/", "https://example.org/", "ftp://x/"}) {
    EXPECT_EQ(choose_proxy(settings, url, nullptr, std::chrono::seconds(1)), proxy_for_url(settings, url)) << url;
  }
}

TEST(ProxySettingsFromRegistry, ReadsTheSetupScriptButNotAutoDetect) {
  test::MemoryRegistry registry;
  EXPECT_EQ(read_proxy_settings(registry).automatic.script_url, "");
  registry.put(Hive::CurrentUser, kInternetSettingsKey, "AutoConfigURL", " http://wpad.corp.example/proxy.pac\n");
  const ProxySettings s = read_proxy_settings(registry);
  EXPECT_EQ(s.automatic.script_url, "http://wpad.corp.example/proxy.pac");
  EXPECT_FALSE(s.automatic.auto_detect);
  EXPECT_FALSE(s.enabled);
}

TEST(ProxySettingsFromRegistry, ReadsTheThreeValues) {
  test::MemoryRegistry registry;
  EXPECT_FALSE(read_proxy_settings(registry).enabled);
  registry.put(Hive::CurrentUser, kInternetSettingsKey, "ProxyEnable", "1");
  registry.put(Hive::CurrentUser, kInternetSettingsKey, "ProxyServer", "proxy:8080");
  registry.put(Hive::CurrentUser, kInternetSettingsKey, "ProxyOverride", "<local>");
  const ProxySettings s = read_proxy_settings(registry);
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.server, "proxy:8080");
  EXPECT_EQ(s.bypass, "<local>");
}

TEST(ProxySettingsFromRegistry, EnableIsANumber) {
  test::MemoryRegistry registry;
  for (const auto& [text, enabled] : std::initializer_list<std::pair<const char*, bool>>{{"0", false},
                                                                                         {"1", true},
                                                                                         {"00000001", true},
                                                                                         {"2", true},
                                                                                         {"1\n", true},
                                                                                         {"yes", false},
                                                                                         {"", false},
                                                                                         {"-1", false},
                                                                                         {"99999999999", false}}) {
    registry.put(Hive::CurrentUser, kInternetSettingsKey, "ProxyEnable", text);
    EXPECT_EQ(read_proxy_settings(registry).enabled, enabled) << "'" << text << "'";
  }
  registry.put_non_string(Hive::CurrentUser, kInternetSettingsKey, "ProxyEnable");
  EXPECT_FALSE(read_proxy_settings(registry).enabled);
}

}  // namespace
}  // namespace md
