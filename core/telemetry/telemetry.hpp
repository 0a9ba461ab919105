#pragma once

namespace md {

class App;

// Install telemetry. Each event is built on the calling thread and sent in the
// background; nobody waits for it and no failure reaches the page.
void report_app_launched(App& app);
void report_install_started(App& app);
void report_install_succeeded(App& app);
void report_install_failed(App& app);

}  // namespace md
