// Which 407s get the user's Windows logon: a proxy's, once per hop, by Negotiate or NTLM only.
#include "core/http/proxy_logon.hpp"

#include <gtest/gtest.h>

namespace md {
namespace {

TEST(ProxyLogon, AnswersAProxysFirst407WithAWindowsScheme) {
  struct Case {
    const char* name;
    ProxyChallenge challenge;
    ProxyLogon expected;
  };
  // The challenge that does get an answer. Each row but the first changes it, so the row's name
  // tells what made the result differ.
  const ProxyChallenge both{.status = 407, .through_proxy = true, .offers_negotiate = true, .offers_ntlm = true};
  // Works on a copy, so no row's change leaks into the next.
  const auto with = [&](auto change) {
    ProxyChallenge c = both;
    change(c);
    return c;
  };
  // Negotiate wins when both schemes are offered; NTLM is chosen only when Negotiate is missing.
  const Case cases[] = {
      {"both offered: Negotiate", both, ProxyLogon::Negotiate},
      {"NTLM alone", with([](ProxyChallenge& c) { c.offers_negotiate = false; }), ProxyLogon::Ntlm},
      {"Negotiate alone", with([](ProxyChallenge& c) { c.offers_ntlm = false; }), ProxyLogon::Negotiate},
      {"Basic or Digest only", with([](ProxyChallenge& c) {
         c.offers_negotiate = false;
         c.offers_ntlm = false;
       }),
       ProxyLogon::None},
      {"the second 407 of the hop", with([](ProxyChallenge& c) { c.answered_before = true; }), ProxyLogon::None},
      {"a 407 from the server on a direct hop", with([](ProxyChallenge& c) { c.through_proxy = false; }),
       ProxyLogon::None},
      {"a server's 401", with([](ProxyChallenge& c) { c.status = 401; }), ProxyLogon::None},
      {"a plain answer", with([](ProxyChallenge& c) { c.status = 200; }), ProxyLogon::None},
  };
  // EXPECT does not stop at a wrong row, so one run names all the rows that fail.
  for (const Case& c : cases) EXPECT_EQ(proxy_logon_answer(c.challenge), c.expected) << c.name;
}

}  // namespace
}  // namespace md
