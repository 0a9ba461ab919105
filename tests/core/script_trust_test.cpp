/*
 * Pins how an install script's address is judged in steps: the settings give a list of origins,
 * the address is put in a class by comparing its text with them, and the class together with a
 * confirmation flag decides between running, asking and refusing. A configured host list is
 * matched separately and can change that decision. The steps are plain functions on values, so the
 * tests are tables of rows.
 */
#include "core/install/script_trust.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/context/settings.hpp"
#include "support/case_name.hpp"

namespace md {
namespace {

// Mirror A has both a port and a path, and mirror B uses plain http, so one set of settings shows
// what an origin keeps, what it drops and what the http switch adds.
Settings product_settings() {
  Settings settings = Settings::compiled_defaults();
  settings.website_base = "https://www.morrowdesk.test";
  settings.raw_content_base = "https://raw.example.com";
  settings.cn_mirror_a = "https://mirror-a.morrowdesk.test:8443/cdn";
  settings.cn_mirror_b = "http://mirror-b.morrowdesk.test";
  return settings;
}

TEST(ScriptOrigins, AreTheServicesOriginsOverHttpsUnlessPlainHttpIsAllowed) {
  // An origin is scheme, host and port: mirror A loses "/cdn" but keeps ":8443", and mirror B is
  // missing because it isn't https.
  EXPECT_EQ(product_script_origins(product_settings(), false),
            (std::vector<std::string>{"https://www.morrowdesk.test", "https://raw.example.com",
                                      "https://mirror-a.morrowdesk.test:8443"}));
  EXPECT_EQ(product_script_origins(product_settings(), true).back(), "http://mirror-b.morrowdesk.test");
}

struct AddressCase {
  std::string name;
  std::string address;
  ScriptAddress expected;
};

class ScriptAddresses : public testing::TestWithParam<AddressCase> {};

TEST_P(ScriptAddresses, AreJudgedByTheirTextAlone) {
  // Plain http is off here, so mirror B isn't among the origins and its address in the table
  // counts as Unencrypted.
  const auto origins = product_script_origins(product_settings(), false);
  EXPECT_EQ(classify_script_address(GetParam().address, origins), GetParam().expected);
}

// Product needs a whole origin followed by a slash, letter case aside. The website's origin alone
// is therefore only Encrypted, and so is a longer host that begins with it. With an @ after the
// origin, the text before it is user info and the host is evil.example. Port 443 is the https
// default, yet writing it out changes the text and loses the match. A blank in front or a line end
// inside turns even the website's address into NotWeb.
INSTANTIATE_TEST_SUITE_P(
    Table, ScriptAddresses,
    testing::Values(
        AddressCase{"website", "https://www.morrowdesk.test/install.ps1", ScriptAddress::Product},
        AddressCase{"letter_case", "HTTPS://WWW.Morrowdesk.TEST/install.ps1", ScriptAddress::Product},
        AddressCase{"mirror_with_port", "https://mirror-a.morrowdesk.test:8443/x/install.ps1", ScriptAddress::Product},
        AddressCase{"mirror_without_its_port", "https://mirror-a.morrowdesk.test/x.ps1", ScriptAddress::Encrypted},
        AddressCase{"origin_alone", "https://www.morrowdesk.test", ScriptAddress::Encrypted},
        AddressCase{"longer_host", "https://www.morrowdesk.test.evil.example/i.ps1", ScriptAddress::Encrypted},
        AddressCase{"user_info", "https://www.morrowdesk.test@evil.example/i.ps1", ScriptAddress::Encrypted},
        AddressCase{"backslash_after_host", "https://www.morrowdesk.test\\@evil.example/i.ps1",
                    ScriptAddress::Encrypted},
        AddressCase{"port_written_out", "https://www.morrowdesk.test:443/i.ps1", ScriptAddress::Encrypted},
        AddressCase{"plain_http_of_the_website", "http://www.morrowdesk.test/install.ps1", ScriptAddress::Unencrypted},
        AddressCase{"plain_http_mirror_not_trusted", "http://mirror-b.morrowdesk.test/i.ps1",
                    ScriptAddress::Unencrypted},
        AddressCase{"someone_elses", "https://get.example.org/install.ps1", ScriptAddress::Encrypted},
        AddressCase{"leading_blank", " https://www.morrowdesk.test/i.ps1", ScriptAddress::NotWeb},
        AddressCase{"line_end_inside", "https://www.morrowdesk.test/i.ps1\nhttps://x/", ScriptAddress::NotWeb},
        AddressCase{"windows_path", "C:\\Users\\me\\Downloads\\install.ps1", ScriptAddress::NotWeb},
        AddressCase{"share", "\\\\server\\share\\install.ps1", ScriptAddress::NotWeb},
        AddressCase{"file_scheme", "file:///C:/Users/me/install.ps1", ScriptAddress::NotWeb},
        AddressCase{"ftp", "ftp://www.morrowdesk.test/install.ps1", ScriptAddress::NotWeb},
        AddressCase{"not_an_address", "u", ScriptAddress::NotWeb}, AddressCase{"empty", "", ScriptAddress::NotWeb}),
    test::CaseName());

// A confirmation turns Ask into Run for web addresses but can't lift the refusal of NotWeb;
// Product needs none.
TEST(ScriptVerdicts, RunAskOrRefuse) {
  struct Row {
    ScriptAddress address;
    bool confirmed;
    ScriptVerdict expected;
  };
  for (const Row& row : {Row{ScriptAddress::Product, false, ScriptVerdict::Run},
                         Row{ScriptAddress::Encrypted, false, ScriptVerdict::Ask},
                         Row{ScriptAddress::Encrypted, true, ScriptVerdict::Run},
                         Row{ScriptAddress::Unencrypted, false, ScriptVerdict::Ask},
                         Row{ScriptAddress::Unencrypted, true, ScriptVerdict::Run},
                         Row{ScriptAddress::NotWeb, false, ScriptVerdict::Refuse},
                         Row{ScriptAddress::NotWeb, true, ScriptVerdict::Refuse}}) {
    EXPECT_EQ(script_verdict(row.address, row.confirmed), row.expected)
        << static_cast<int>(row.address) << " confirmed=" << row.confirmed;
  }
}

TEST(ScriptVerdicts, TheAdministratorsListReplacesTheProductsOwn) {
  using enum ScriptVerdict;
  struct Row {
    ScriptAddress address;
    bool confirmed;
    HostPolicy host;
    ScriptVerdict expected;
  };
  // Allowed takes the place of a confirmation for https, while plain http still asks. NotAllowed
  // wins over a Product address and over a confirmation, and Allowed doesn't help an address that
  // is NotWeb.
  for (const Row& row : {Row{ScriptAddress::Product, false, HostPolicy::Allowed, Run},
                         Row{ScriptAddress::Product, false, HostPolicy::NotAllowed, Refuse},
                         Row{ScriptAddress::Encrypted, false, HostPolicy::Allowed, Run},
                         Row{ScriptAddress::Encrypted, true, HostPolicy::NotAllowed, Refuse},
                         Row{ScriptAddress::Unencrypted, false, HostPolicy::Allowed, Ask},
                         Row{ScriptAddress::Unencrypted, true, HostPolicy::Allowed, Run},
                         Row{ScriptAddress::Unencrypted, true, HostPolicy::NotAllowed, Refuse},
                         Row{ScriptAddress::NotWeb, true, HostPolicy::Allowed, Refuse}}) {
    EXPECT_EQ(script_verdict(row.address, row.confirmed, row.host), row.expected)
        << static_cast<int>(row.address) << " confirmed=" << row.confirmed << " host=" << static_cast<int>(row.host);
  }
}

TEST(ScriptHosts, MatchExactlyOrBelowAWildcardDomain) {
  const std::optional<std::vector<std::string>> list =
      std::vector<std::string>{"scripts.corp.example", "*.cdn.example"};
  struct Row {
    const char* address;
    HostPolicy expected;
  };
  // Letter case, port and user info play no part in the match. The wildcard entry covers
  // a.b.cdn.example, two labels deep, but not cdn.example itself, and not evilcdn.example, because
  // the dot before the domain must be there too. A listed name in front of an @ is not the host;
  // evil.test after it is.
  for (const Row& row : {
           Row{"https://scripts.corp.example/install.ps1", HostPolicy::Allowed},
           Row{"https://SCRIPTS.Corp.Example/install.ps1", HostPolicy::Allowed},
           Row{"https://scripts.corp.example:8443/install.ps1", HostPolicy::Allowed},
           Row{"https://user@scripts.corp.example/install.ps1", HostPolicy::Allowed},
           Row{"https://a.b.cdn.example/install.ps1", HostPolicy::Allowed},
           Row{"https://cdn.example/install.ps1", HostPolicy::NotAllowed},
           Row{"https://evilcdn.example/install.ps1", HostPolicy::NotAllowed},
           Row{"https://scripts.corp.example.evil.test/install.ps1", HostPolicy::NotAllowed},
           Row{"https://scripts.corp.example@evil.test/install.ps1", HostPolicy::NotAllowed},
           Row{"https://www.morrowdesk.test/install.ps1", HostPolicy::NotAllowed},
           Row{"C:\\install.ps1", HostPolicy::NotAllowed},
       }) {
    EXPECT_EQ(host_policy(list, row.address), row.expected) << row.address;
  }
  // Having no list is an answer of its own, distinct from a list that leaves the host out.
  EXPECT_EQ(host_policy(std::nullopt, "https://evil.test/x.ps1"), HostPolicy::NotConfigured);
}

}  // namespace
}  // namespace md
