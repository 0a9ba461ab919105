/*
 * Decides what follows an install attempt: finished, to be resumed after a restart, or failed.
 * apply_install_exit_code turns the script's exit code into a Status, and on the restart path
 * write_resume_entry leaves a command for the next logon. report_install_failure takes the
 * failure's kind and turns it into the event the page gets. The parameters live in the app state
 * and are also saved to the registry, so a resumed run can do without them on its command line.
 */
#include "core/install/install_outcome.hpp"

#include "core/context/app_context.hpp"
#include "core/install/log_lines.hpp"
#include "core/install/script_consent.hpp"
#include "core/ports/autostart.hpp"
#include "core/ports/environment.hpp"
#include "core/ports/registry.hpp"
#include "core/server/server_control.hpp"
#include "core/telemetry/telemetry.hpp"
#include "core/text/native_texts.hpp"
#include "core/text/quoting.hpp"
#include "core/text/utf8.hpp"

namespace md {
namespace {

// Autostart is turned off only once the resume entry is written; if the write fails it stays as it
// was and can still start the program at logon. The result is RebootRequired in either case, and a
// failed write shows only as a warning in the log.
Status restart_path(AppContext& app) {
  const Status written = write_resume_entry(app);
  if (!written) {
    emit_log_line(app, "==> Warning: Failed to write RunOnce registry: " + written.error());
  } else {
    Autostart& autostart = app.platform.autostart;
    const auto enabled = autostart.is_enabled();
    // A failed query is treated like autostart being off: nothing is disabled and nothing is
    // logged.
    if (enabled.ok() && enabled.value()) {
      const Status disabled = autostart.disable();
      emit_log_line(
          app, disabled ? std::string("==> Temporarily disabled autostart to avoid duplicate startup after reboot.")
                        : "==> Warning: Failed to temporarily disable autostart: " + disabled.error());
    }
    emit_log_line(app, "==> Installation will resume automatically after restart.");
  }
  return fail(FailureKind::RebootRequired);
}

Status success_path(AppContext& app) {
  emit_step(app, 2, 2, "Done");
  // An entry left from an earlier restart request would start the installation again at the next
  // logon.
  remove_resume_entry(app);
  clear_install_registry(app.platform.registry);
  app.state.installed.store(InstalledCache::Installed);
  return {};
}

}  // namespace

Status apply_install_exit_code(AppContext& app, std::int32_t code) {
  switch (code) {
    case 0:
      // Exit code 0 alone does not mean finished: the phase in the registry tells whether a
      // restart is still due.
      if (read_install_phase(app.platform.registry) == kInstallPhasePending) return restart_path(app);
      return success_path(app);
    case 2:
      return fail(FailureKind::NetworkError);
    case 3:
      return fail(FailureKind::DiskError);
    default:
      return fail("install.ps1 exited with code " + std::to_string(code));
  }
}

std::string build_resume_command(std::string_view exe_path, const InstallParams& params) {
  const std::string program = "\"" + std::string(exe_path) + "\" --resume-install";
  std::string full = program;
  const auto add = [&full](std::string_view prefix, const std::optional<std::string>& value) {
    // Prefix and value are quoted together, so that a name with blanks stays one argument. A value
    // that is present but empty is still passed on.
    if (value) full += " " + quote_windows_arg(std::string(prefix) + *value);
  };
  add("--brand-name=", params.brand_name);
  add("--command-name=", params.command_name);
  add("--script-url=", params.script_url);
  // The length is counted in UTF-16 units, not UTF-8 bytes: a command of 260 units is kept whole,
  // one of 261 shrinks to the program and its switch.
  return utf8::utf16_length(full) > kRunOnceMaxLength ? program : full;
}

Status write_resume_entry(AppContext& app) {
  // Not the downloaded file, which unelevated programs can replace: the copy launch at login
  // starts too.
  const auto exe = app.platform.autostart.launch_program();
  if (!exe) {
    // Passed on unchanged, so that the kind survives; the line below builds a new failure with a
    // prefix.
    if (exe.failure_kind() == FailureKind::ExePathNotUtf8) return exe.failure();
    return fail("Failed to get exe path: " + exe.error());
  }
  const UserKey& resume = app.accounts.run_once;
  auto run_once = app.platform.registry.create_write(resume.hive, resume.path);
  if (!run_once) return fail("Failed to open RunOnce key: " + run_once.error());
  // One snapshot serves both the saved values and the command, so the two cannot differ if the
  // state changes meanwhile.
  const InstallParams params = app.state.install_params_snapshot();
  // Saved before the command is written, because build_resume_command may leave the parameters
  // out.
  save_install_params(app.platform.registry, params);
  if (params.script_url) keep_consent_for_resume(app, *params.script_url);
  const Status written = run_once.value()->set_string(kResumeValue, build_resume_command(exe.value(), params));
  if (!written) return fail("Failed to write RunOnce value: " + written.error());
  return {};
}

void remove_resume_entry(AppContext& app) {
  const UserKey& resume = app.accounts.run_once;
  if (auto run_once = app.platform.registry.create_write(resume.hive, resume.path)) {
    (void)run_once.value()->delete_value(kResumeValue);
  }
}

void report_install_failure(AppContext& app, const Error& failure, RebootFlag reboot_flag) {
  switch (failure.kind) {
    case FailureKind::RebootRequired:
      // Keep leaves reboot_pending as it is; it does not clear it.
      if (reboot_flag == RebootFlag::Set) app.state.reboot_pending = true;
      app.emit("install-reboot", native_texts(app.state.current_language()).reboot_required);
      break;
    case FailureKind::NetworkError:
    case FailureKind::DiskError:
      // The page explains these itself; they are no fault of the installer.
      app.emit("install-error", failure.message);
      break;
    case FailureKind::ScriptNotRun:
      // The user's own decision, or an address that is no address: back to the command
      // entry, with the reason in the log and under the entry.
      emit_log_line(app, "[error] " + failure.message);
      app.emit("install-cancelled", failure.message);
      break;
    case FailureKind::Other:
    case FailureKind::NoSourceReachable:
    case FailureKind::ExePathNotUtf8:
    case FailureKind::NoAnswer:
      report_install_failed(app);
      app.emit("install-error", failure.message);
      break;
  }
  // Each case above ends in a break, not a return, so the refresh follows whichever event was
  // sent.
  refresh_server_status(app);
}

}  // namespace md
