#include "core/telemetry/telemetry.hpp"

#include <chrono>
#include <system_error>

#include "core/context/app_context.hpp"
#include "core/context/policies.hpp"
#include "core/http/http_session.hpp"
#include "core/ports/files.hpp"
#include "core/ports/network.hpp"
#include "core/telemetry/device_identity.hpp"
#include "core/text/utf8.hpp"
#include "core/wsl/server_log.hpp"

namespace md {
namespace {

constexpr std::chrono::milliseconds kEventTimeout{10000};

// Hands the finished event to a thread of its own. Sending takes up to two requests of
// 10 seconds each when the services hang, so it never runs on a worker, and it does not
// take the background pool either, where it would hold up the page's commands.
void send_in_background(AppContext& app, const Json& event) {
  std::string body = event_body(event);
  std::vector<std::string> endpoints = install_event_endpoints(app.settings);
  try {
    app.workers.spawn([&app, body = std::move(body), endpoints = std::move(endpoints)] {
      (void)deliver_event(app.platform.http, endpoints, body);
    });
  } catch (const std::system_error&) {
    // No thread to send it on: the event is lost, as one that cannot be delivered is.
  }
}

// Checked before anything of the event is gathered, so that turned-off telemetry does not
// even make the device identity.
void report(AppContext& app, std::string_view event_type) {
  if (!telemetry_allowed(app)) return;
  send_in_background(app, base_event(app, event_type));
}

}  // namespace

std::vector<std::string> install_event_endpoints(const Settings& settings) {
  return {settings.website_base + std::string(kInstallEventPath),
          settings.telemetry_base + std::string(kInstallEventPath)};
}

Json base_event(AppContext& app, std::string_view event_type) {
  Json event = Json::object();
  event["device_id"] = device_id(app);
  event["event_type"] = event_type;
  event["os"] = "windows";
  event["os_version"] = os_version(app.platform.registry);
  return event;
}

std::string failure_log_content(AppContext& app) {
  std::string content = utf8::decode_lossy(app.platform.files.read_all(app.install_log.path()).value_or(""));
  const std::string server_log = latest_server_log_text(app);
  if (!server_log.empty()) content += "\n" + server_log;
  return content;
}

std::string event_body(const Json& event) { return event.dump(-1, ' ', false, Json::error_handler_t::replace); }

HttpRequest install_event_request(const std::string& endpoint, const std::string& body) {
  HttpRequest request;
  request.method = "POST";
  request.url = endpoint;
  request.headers = {{"Content-Type", "application/json"}};
  request.body = body;
  request.timeout = kEventTimeout;
  request.read_body = false;
  return request;
}

bool deliver_event(HttpClient& http, const std::vector<std::string>& endpoints, const std::string& body) {
  for (const std::string& endpoint : endpoints) {
    if (send_following_redirects(http, install_event_request(endpoint, body)).ok()) return true;
  }
  return false;
}

void report_app_launched(AppContext& app) { report(app, "app_launched"); }
void report_install_started(AppContext& app) { report(app, "install_started"); }
void report_install_succeeded(AppContext& app) { report(app, "install_succeeded"); }

void report_install_failed(AppContext& app) {
  if (!telemetry_allowed(app)) return;
  Json event = base_event(app, "install_failed");
  event["log_content"] = failure_log_content(app);
  send_in_background(app, event);
}

}  // namespace md
