/*
 * Defines the commands the page can call and enters them in the registry. Each handler is a thin
 * step between JSON and the application: it reads its arguments, calls a service or changes shared
 * state, and turns the outcome into a CommandResult. Handlers that change what the tray depends on
 * rebuild it afterwards. The table in register_app_commands fixes each command's name, thread and
 * argument types, and the handlers rely on it.
 */
#include "core/commands/app_commands.hpp"

#include <algorithm>
#include <cctype>
#include <string>

#include "core/app/app.hpp"
#include "core/commands/net_commands.hpp"
#include "core/context/launch_at_login.hpp"
#include "core/context/policies.hpp"
#include "core/http/url.hpp"
#include "core/lifecycle/initial_state.hpp"
#include "core/lifecycle/start_plan.hpp"
#include "core/lifecycle/uninstall.hpp"
#include "core/model/install_params.hpp"
#include "core/server/server_control.hpp"
#include "core/server/server_probe.hpp"
#include "core/server/tray_rebuild.hpp"
#include "core/system/explorer.hpp"
#include "core/system/reboot.hpp"
#include "core/wsl/server_log.hpp"

namespace md {
namespace {

using Handler = std::function<CommandResult(App&, const Json&)>;

CommandResult get_initial_state(App& app, const Json& /*args*/) {
  return CommandResult::success(current_initial_state(app).to_json());
}

// The machine policies in force, so that the page can show which settings are managed.
CommandResult get_policies(App& app, const Json& /*args*/) {
  return CommandResult::success(read_policies(app).configured);
}

// The two flags are derived from one phase name, so at most one is set; a phase other than
// "cmd-input" or "error" clears both. They are stored before the tray is rebuilt, so that the
// rebuild can see them.
CommandResult set_ui_phase(App& app, const Json& args) {
  const std::string phase = args.at("phase").get<std::string>();
  app.state.ui_phase_cmd_input = phase == "cmd-input";
  app.state.ui_phase_error = phase == "error";
  rebuild_tray(app);
  return CommandResult::success();
}

// Only "zh" selects Chinese. Other text, such as "zh-CN" or an empty string, is stored as "en", so
// the state holds one of two values.
CommandResult sync_lang(App& app, const Json& args) {
  app.state.language.write(args.at("lang").get<std::string>() == "zh" ? "zh" : "en");
  rebuild_tray(app);
  return CommandResult::success();
}

// Answers success even when the server is not running or the shell cannot open the address, so the
// page learns nothing from the reply. The port comes from the probe made just before.
CommandResult open_url(App& app, const Json& /*args*/) {
  const ServerStatus status = probe_server(app);
  if (status.running) (void)app.shell().open_url("http://127.0.0.1:" + std::to_string(status.port));
  return CommandResult::success();
}

CommandResult write_log(App& app, const Json& args) {
  app.install_log.append(args.at("msg").get<std::string>());
  return CommandResult::success();
}

// A missing key and an explicit null both give nullopt, while an empty string is kept as a value.
// This matches TextOrNull, which lets either through the argument check.
std::optional<std::string> optional_text(const Json& args, const char* key) {
  const auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

CommandResult set_install_params(App& app, const Json& args) {
  // The three values are replaced as a set: a call that passes only brandName resets commandName
  // and scriptUrl to nullopt rather than keeping their earlier values.
  InstallParams params{
      .brand_name = optional_text(args, "brandName"),
      .command_name = optional_text(args, "commandName"),
      .script_url = optional_text(args, "scriptUrl"),
  };
  // The registry is written under the same lock, so a concurrent snapshot sees either
  // the old or the new parameters.
  app.state.install_params.update([&](InstallParams& current) {
    // The assignment comes first because the save writes out current.
    current = params;
    save_install_params(app.platform.registry, current);
  });
  return CommandResult::success();
}

CommandResult shell_open(App& app, const Json& args) {
  const std::string url = args.at("url").get<std::string>();
  // The address comes from the page, so it has to pass the web address check before the shell is
  // asked to open it; a refused one is answered with the check's own error text.
  if (const Status web = check_web_address(url); !web) return CommandResult::failure(web.error());
  const Status opened = app.shell().open_url(url);
  if (!opened) return CommandResult::failure(opened.error());
  return CommandResult::success();
}

// Commands that only start a worker and answer null at once.
Handler starts(void (*action)(AppContext&)) {
  // Only the plain function pointer is captured, so the handler can be copied and called
  // repeatedly. The action returns nothing, so a problem inside it cannot show in this reply
  // unless it throws, which run_guarded reports.
  return [action](App& app, const Json& /*args*/) {
    action(app);
    return CommandResult::success();
  };
}

// The page gets just the running flag as a JSON boolean; the port from the same probe is left out.
CommandResult get_server_status(App& app, const Json& /*args*/) {
  return CommandResult::success(probe_server(app).running);
}

CommandResult read_server_log_command(App& app, const Json& /*args*/) {
  const Result<ServerLog> log = read_server_log(app);
  if (!log) return CommandResult::failure(log.error());
  return CommandResult::success(log.value().to_json());
}

CommandResult show_in_explorer_command(App& app, const Json& args) {
  const Status started = show_in_explorer(app, args.at("path").get<std::string>());
  if (!started) return CommandResult::failure(started.error());
  return CommandResult::success();
}

// The reply says only that the call to start_uninstall returned, not how the uninstall ended.
CommandResult uninstall_command(App& app, const Json& args) {
  start_uninstall(app, args.at("keepConfig").get<bool>());
  return CommandResult::success();
}

CommandResult shell_enable_autostart(App& app, const Json& /*args*/) {
  const Status enabled = enable_launch_at_login(app);
  if (!enabled) return CommandResult::failure(enabled.error());
  return CommandResult::success();
}

void add(CommandRegistry& registry, std::string name, RunOn run_on, std::vector<ArgSpec> args, Handler handler) {
  registry.add(
      CommandDef{.name = std::move(name), .run_on = run_on, .args = std::move(args), .handler = std::move(handler)});
}

}  // namespace

// The types given here are checked before a handler runs, which is why handlers call at() and
// get() directly. If a key or type changes in a handler, its entry must change too, or the call
// throws and comes back as a failure.
void register_app_commands(CommandRegistry& r) {
  using enum RunOn;
  using enum ArgType;
  add(r, "get_initial_state", Ui, {}, get_initial_state);
  add(r, "get_policies", Ui, {}, get_policies);
  add(r, "set_ui_phase", Ui, {{"phase", Text}}, set_ui_phase);
  add(r, "open_url", Ui, {}, open_url);
  add(r, "sync_lang", Ui, {{"lang", Text}}, sync_lang);
  add(r, "write_log", Ui, {{"msg", Text}}, write_log);
  // All three are nullable, so the page may leave out any of them.
  add(r, "set_install_params", Ui, {{"brandName", TextOrNull}, {"commandName", TextOrNull}, {"scriptUrl", TextOrNull}},
      set_install_params);
  add(r, "retry_install", Ui, {}, starts(retry_install));
  add(r, "reinstall", Ui, {}, starts(reinstall));
  add(r, "start_server", Ui, {}, starts(start_server));
  add(r, "stop_server", Ui, {}, starts(stop_server));
  add(r, "get_server_status", Ui, {}, get_server_status);
  add(r, "read_server_log", Ui, {}, read_server_log_command);
  add(r, "reveal_in_finder", Ui, {{"path", Text}}, show_in_explorer_command);
  add(r, "uninstall_morrowdesk", Ui, {{"keepConfig", Boolean}}, uninstall_command);
  add(r, "reboot_system", Ui, {}, starts(reboot_system));
  // This command and submit_support_contact are the only ones sent to the pool. They can run at
  // the same time as a Ui command, so state they share with one needs its own locking.
  add(r, "check_network", Background, {}, check_network_command);
  add(r, "probe_script_url", Ui, {{"scriptUrl", Text}}, probe_script_url_command);
  add(r, "check_update", Ui, {}, check_update_command);
  add(r, "submit_support_contact", Background, {{"wechat", Text}, {"email", Text}}, submit_support_contact_command);
  // The dot is simply part of the name; lookup compares the whole string.
  add(r, "shell.enable_autostart", Ui, {}, shell_enable_autostart);
  add(r, "shell.open", Ui, {{"url", Text}}, shell_open);
}

}  // namespace md
