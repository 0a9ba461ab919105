#include "core/telemetry/telemetry.hpp"

namespace md {

// The events are wired into every worker already; sending them arrives with the HTTP client.
void report_app_launched(App& /*app*/) {}
void report_install_started(App& /*app*/) {}
void report_install_succeeded(App& /*app*/) {}
void report_install_failed(App& /*app*/) {}

}  // namespace md
