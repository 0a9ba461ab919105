/*
 * Sends the user's contact details as one telemetry event to each endpoint in turn, stopping at
 * the first that accepts it.
 */
#include "core/net/support_contact.hpp"

#include "core/context/app_context.hpp"
#include "core/http/http_session.hpp"
#include "core/ports/network.hpp"
#include "core/telemetry/telemetry.hpp"

namespace md {
Status submit_support_contact(AppContext& app, const std::string& wechat, const std::string& email) {
  Json event = base_event(app, "install_failed");
  event["wechat"] = wechat;
  event["email"] = email;
  // Built once, so each endpoint tried gets the same event.
  const std::string body = event_body(event);
  for (const std::string& endpoint : install_event_endpoints(app.settings)) {
    const Result<HttpResponse> response =
        send_following_redirects(app.platform.http, install_event_request(endpoint, body));
    if (response && response.value().status >= 200 && response.value().status <= 299) return {};
  }
  // Also reached when the list of endpoints is empty.
  return fail(std::string(kSupportContactFailed));
}

}  // namespace md
