/*
 * Removes the server from WSL by running a downloaded script with its answer piped in, and reports
 * progress to the page and the tray. The tray's two questions run on one worker thread, the start
 * is posted to the UI, and the steps run on a second worker. The steps return a Status, which the
 * worker turns into the final event.
 */
#include "core/lifecycle/uninstall.hpp"

#include "core/context/app_context.hpp"
#include "core/install/install_outcome.hpp"
#include "core/install/log_lines.hpp"
#include "core/install/output_reader.hpp"
#include "core/lifecycle/startup.hpp"
#include "core/net/probe.hpp"
#include "core/ports/autostart.hpp"
#include "core/server/server_control.hpp"
#include "core/server/server_probe.hpp"
#include "core/server/tray_rebuild.hpp"
#include "core/text/native_texts.hpp"
#include "core/text/quoting.hpp"
#include "core/wsl/wsl_command.hpp"
#include "core/wsl/wsl_names.hpp"

namespace md {
namespace {

// Nothing of Morrowdesk starts by itself any more: the resume entry, the logon task and the
// copy of the program it starts go. A failure is only said: Morrowdesk itself is gone.
void remove_launch_registrations(AppContext& app) {
  remove_resume_entry(app);
  const Status removed = app.platform.autostart.remove_registration();
  if (!removed) emit_log_line(app, "==> Warning: Failed to remove launch at login: " + removed.error());
}

// A failure returns at once, before step 3, so the launch registrations and the installed cache
// then stay as they were. A server stopped in step 1 is not started again.
Status run_uninstall_steps(AppContext& app, bool keep_config) {
  emit_step(app, 1, 3, "Stopping server...");
  emit_log_line(app, "==> Checking if Morrowdesk is running...");
  if (probe_server(app).running) {
    emit_log_line(app, "==> Stopping Morrowdesk server...");
    stop_server(app);  // not waited for
    emit_log_line(app, "==> Server stop signal sent");
  } else {
    emit_log_line(app, "==> Server is not running");
  }

  emit_step(app, 2, 3, "Running uninstaller...");
  emit_log_line(app, "==> Running uninstall script...");
  const Result<std::string> address = pick_script_base(app, kUninstallScriptPath);
  if (!address) return address.failure();

  const Result<std::int32_t> code = run_script_with_output(
      app, wsl_command({"bash", "-c", build_uninstall_script(keep_config, address.value())}, app.wsl_bounds.uninstall));
  if (!code) return code.failure();
  if (code.value() != 0) return fail("Command failed with exit code: " + std::to_string(code.value()));

  emit_step(app, 3, 3, "Done");
  remove_launch_registrations(app);
  emit_log_line(app, "==> Uninstallation complete!");
  // Stored before the worker emits `uninstall-success`, so a handler of that event already finds
  // the new value.
  app.state.installed.store(InstalledCache::NotInstalled);
  return {};
}

void uninstall_worker(AppContext& app, bool keep_config) {
  const Status outcome = run_uninstall_steps(app, keep_config);
  if (!outcome) app.diagnose("Uninstall error: " + outcome.error() + "\n");
  // Idle comes before the outcome event, and the tray is rebuilt last, when the action and the
  // cache both have their final values.
  set_server_action(app, ServerAction::Idle);
  if (outcome) {
    app.emit("uninstall-success");
  } else {
    app.emit("uninstall-error", outcome.error());
  }
  rebuild_tray(app);
}

}  // namespace

std::string uninstall_answer(bool keep_config) { return keep_config ? "n" : "y"; }

// Process substitution hands bash the script as a file name, which leaves standard input free for
// the piped answer. With keep_config true the text starts with `printf '%s\n' 'n' | bash`. The
// address is quoted because it becomes part of shell text.
std::string build_uninstall_script(bool keep_config, std::string_view script_address) {
  return "printf '%s\\n' '" + uninstall_answer(keep_config) + "' | bash <(curl -fsSL " +
         posix_shell_quote(script_address) + ")";
}

void start_uninstall(AppContext& app, bool keep_config) {
  // Set before the worker is spawned: a worker that failed quickly could otherwise store Idle
  // first and leave Starting behind.
  set_server_action(app, ServerAction::Starting);
  rebuild_tray(app);
  app.emit("start-uninstall");
  app.workers.spawn([&app, keep_config] { uninstall_worker(app, keep_config); });
}

void ask_and_uninstall(AppContext& app) {
  app.workers.spawn([&app] {
    const NativeTexts& t = native_texts(app.state.current_language());
    if (app.shell().ask(DialogKind::OkCancel, t.uninstall_confirm_title, t.uninstall_confirm_message) !=
        DialogAnswer::Ok) {
      return;
    }
    // Yes keeps the data; only an explicit No deletes it.
    const bool keep =
        app.shell().ask(DialogKind::YesNo, t.uninstall_keep_title, t.uninstall_keep_message) != DialogAnswer::No;
    app.shell().post_ui([&app, keep] {
      bring_window_forward(app);
      start_uninstall(app, keep);
    });
  });
}

}  // namespace md
