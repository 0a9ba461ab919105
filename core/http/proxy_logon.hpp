#pragma once

namespace md {

// How a hop answers a proxy that asks for a login (status 407). Proxies of company networks
// ask for the user's Windows logon (Negotiate, which is Kerberos or NTLM, or NTLM alone); the
// program answers them with the logon of the user it runs as, without a name or password of
// its own, once per hop.
enum class ProxyLogon { None, Negotiate, Ntlm };

struct ProxyChallenge {
  int status = 0;
  // The hop went through a proxy the program chose for it. A 407 on a direct hop comes from
  // the server itself, which never gets the user's logon.
  bool through_proxy = false;
  // This hop has answered a 407 already: a second one is the proxy's refusal.
  bool answered_before = false;
  // The schemes the proxy offers.
  bool offers_negotiate = false;
  bool offers_ntlm = false;
};

// Negotiate where offered, else NTLM; nothing for Basic or Digest (which would need a password
// the program does not have), for a status other than 407, for a direct hop, or for a second
// 407 on the same hop.
ProxyLogon proxy_logon_answer(const ProxyChallenge& challenge);

}  // namespace md
