/*
 * Picks the login for a proxy's 407 by ruling out unfit cases first, then preferring Negotiate to
 * NTLM.
 */
#include "core/http/proxy_logon.hpp"

namespace md {

ProxyLogon proxy_logon_answer(const ProxyChallenge& challenge) {
  if (challenge.status != 407 || !challenge.through_proxy || challenge.answered_before) return ProxyLogon::None;
  if (challenge.offers_negotiate) return ProxyLogon::Negotiate;
  if (challenge.offers_ntlm) return ProxyLogon::Ntlm;
  return ProxyLogon::None;
}

}  // namespace md
