#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/ports/network.hpp"
#include "core/util/json.hpp"

namespace md {

class AppContext;
class HttpClient;
struct Settings;

// Install telemetry. Each event is built on the calling thread and sent in the
// background; nobody waits for it and no failure reaches the page.
void report_app_launched(AppContext& app);
void report_install_started(AppContext& app);
void report_install_succeeded(AppContext& app);
void report_install_failed(AppContext& app);

inline constexpr std::string_view kInstallEventPath = "/api/v1/telemetry/install_event";

// The two addresses events go to, in the order they are tried: the website first, then
// the telemetry service (the support contact uses the same two).
std::vector<std::string> install_event_endpoints(const Settings& settings);

// An event object with the identity and the operating-system fields.
Json base_event(AppContext& app, std::string_view event_type);

// The install log followed, when the newest server log yields any text, by a line feed
// and that text.
std::string failure_log_content(AppContext& app);

// The request body of an event (text that is not UTF-8 is replaced, never refused).
std::string event_body(const Json& event);

// The POST of an event body to one endpoint, within 10 seconds; the answer's body is not read.
HttpRequest install_event_request(const std::string& endpoint, const std::string& body);

// Posts one event to each endpoint in turn until any response arrives, whatever its
// status; an endpoint that cannot be reached passes the event on to the next one.
// Returns whether an endpoint answered.
bool deliver_event(HttpClient& http, const std::vector<std::string>& endpoints, const std::string& body);

}  // namespace md
