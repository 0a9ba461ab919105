/*
 * Turns a click on a tray item into its action. handle_tray_click strips the id's prefix and
 * compares the rest with the known names; small actions run in place, and the others go to helpers
 * here or to the server, update and uninstall code. Language and autostart changes finish by
 * rebuilding the tray.
 */
#include "core/tray/tray_actions.hpp"

#include "core/app/app.hpp"
#include "core/context/launch_at_login.hpp"
#include "core/context/product.hpp"
#include "core/lifecycle/start_plan.hpp"
#include "core/lifecycle/startup.hpp"
#include "core/lifecycle/uninstall.hpp"
#include "core/net/update_check.hpp"
#include "core/server/server_control.hpp"
#include "core/server/server_probe.hpp"
#include "core/server/tray_rebuild.hpp"
#include "core/text/native_texts.hpp"

namespace md {
namespace {

constexpr std::string_view kPrefix = "app_";

void toggle_autostart(App& app) {
  // A failed query counts as not enabled, so the click then tries to enable it.
  const auto enabled = launch_at_login_enabled(app);
  if (enabled.ok() && enabled.value()) {
    (void)disable_launch_at_login(app);
  } else {
    (void)enable_launch_at_login(app);
  }
  rebuild_tray(app);
}

void set_language(App& app, const char* code) {
  // The new code is stored before the page is told and the tray rebuilt, so both happen with the
  // state already changed.
  app.state.language.write(code);
  app.emit("set-lang", code);
  rebuild_tray(app);
}

void quit(App& app) {
  // Set first, so the flag already holds while the server is killed and the exit is requested.
  app.state.quitting = true;
  keep_awake_off(app);
  kill_server(app);
  app.shell().request_exit(0);
}

}  // namespace

// "app_app_stop" becomes "stop", and a bare "app_" becomes an empty id, which matches no action.
std::string strip_tray_prefix(std::string_view id) {
  while (id.starts_with(kPrefix)) id.remove_prefix(kPrefix.size());
  return std::string(id);
}

void handle_tray_click(App& app, std::string_view raw_id) {
  const std::string id = strip_tray_prefix(raw_id);
  if (id == "show_window") {
    bring_window_forward(app);
    app.emit("show-dashboard");
  } else if (id == "open") {
    // The server is probed at the click, so the address uses the port just found; nothing opens
    // when it is not running.
    const ServerStatus status = probe_server(app);
    if (status.running) (void)app.shell().open_url("http://127.0.0.1:" + std::to_string(status.port));
  } else if (id == "start") {
    start_server(app);
  } else if (id == "stop") {
    stop_server(app);
  } else if (id == "autostart_toggle") {
    toggle_autostart(app);
  } else if (id == "lang_en") {
    set_language(app, "en");
  } else if (id == "lang_zh") {
    set_language(app, "zh");
  } else if (id == "about") {
    const NativeTexts& t = native_texts(app.state.current_language());
    app.shell().inform(t.about_title, fill_placeholder(t.about_version, kAppVersion));
  } else if (id == "show_log") {
    // Without a main window there is nothing to show the log in, so the click does nothing.
    if (!app.shell().has_main_window()) return;
    bring_window_forward(app);
    app.emit("show-log");
  } else if (id == "check_update") {
    (void)start_update_check(app);  // the item is disabled while a policy turns the check off
  } else if (id == "uninstall") {
    ask_and_uninstall(app);
  } else if (id == "quit") {
    quit(app);
  }
}

}  // namespace md
