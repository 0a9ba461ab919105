#include "core/install/install_runner.hpp"

#include "core/context/app_context.hpp"
#include "core/context/policies.hpp"
#include "core/install/install_outcome.hpp"
#include "core/install/log_lines.hpp"
#include "core/install/output_reader.hpp"
#include "core/install/script_consent.hpp"
#include "core/ports/process.hpp"
#include "core/server/server_control.hpp"
#include "core/server/server_probe.hpp"
#include "core/text/native_texts.hpp"
#include "core/text/quoting.hpp"

namespace md {
namespace {

// Makes PowerShell speak UTF-8 on its pipes, allows TLS 1.2, lets the default proxy log on
// with the user's Windows logon (proxies of company networks ask for it), answers every
// Read-Host at once with an empty text (there is no console to ask on), then downloads the
// script and runs it as a script block.
constexpr std::string_view kCommandPrefix =
    "[Console]::OutputEncoding = [System.Text.Encoding]::UTF8; $OutputEncoding = "
    "[System.Text.Encoding]::UTF8; [Net.ServicePointManager]::SecurityProtocol = "
    "[Net.SecurityProtocolType]::Tls12; [Net.WebRequest]::DefaultWebProxy.Credentials = "
    "[Net.CredentialCache]::DefaultNetworkCredentials; function global:Read-Host { param([string]$Prompt) return "
    "'' }; & ([scriptblock]::Create((irm '";

}  // namespace

Result<std::string> build_install_command(const InstallParams& params) {
  std::string parameters;
  if (params.brand_name) parameters += " -BrandName '" + powershell_quote(*params.brand_name) + "'";
  if (params.command_name) parameters += " -CommandName '" + powershell_quote(*params.command_name) + "'";
  if (!params.script_url) return fail("No install script URL configured");
  return std::string(kCommandPrefix) + powershell_quote(*params.script_url) + "'))) " + parameters +
         " ; exit $LASTEXITCODE";
}

Result<InstallRun> run_install(AppContext& app, bool force) {
  emit_log_line(app, "==> Log file: " + app.install_log.path());
  if (!force && check_installed(app)) return InstallRun::AlreadyInstalled;
  emit_step(app, 1, 2, native_texts(app.state.current_language()).step_run_installer);
  emit_log_line(app, "==> Running install.ps1...");

  InstallParams params = app.state.install_params_snapshot();
  // A managed machine may name the address, so that its users give only the names.
  if (!params.script_url) params.script_url = current_policies(app).script_url;
  Result<std::string> command = build_install_command(params);
  if (!command) return command.failure();
  if (const Status allowed = confirm_install_script(app, *params.script_url); !allowed) return allowed.failure();

  ProcessSpec spec;
  spec.program = "powershell";
  spec.args = {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", std::move(command).value()};
  spec.hide_window = true;
  const Result<std::int32_t> code = run_script_with_output(app, std::move(spec));
  if (!code) return code.failure();
  if (const Status applied = apply_install_exit_code(app, code.value()); !applied) return applied.failure();
  return InstallRun::Installed;
}

Status launch_server_step(AppContext& app) {
  emit_step(app, 6, 6, native_texts(app.state.current_language()).step_start_server);
  Status launched = launch_server(app);
  if (!launched) emit_log_line(app, "[error] " + launched.error());
  return launched;
}

}  // namespace md
