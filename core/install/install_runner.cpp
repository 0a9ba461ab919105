#include "core/install/install_runner.hpp"

#include "core/context/app_context.hpp"
#include "core/install/install_outcome.hpp"
#include "core/install/log_lines.hpp"
#include "core/install/output_reader.hpp"
#include "core/ports/process.hpp"
#include "core/process/process_runs.hpp"
#include "core/server/server_control.hpp"
#include "core/server/server_probe.hpp"
#include "core/text/native_texts.hpp"

namespace md {
namespace {

// Makes PowerShell speak UTF-8 on its pipes, allows TLS 1.2, answers every Read-Host at
// once with an empty text (there is no console to ask on), then downloads the script and
// runs it as a script block.
constexpr std::string_view kCommandPrefix =
    "[Console]::OutputEncoding = [System.Text.Encoding]::UTF8; $OutputEncoding = "
    "[System.Text.Encoding]::UTF8; [Net.ServicePointManager]::SecurityProtocol = "
    "[Net.SecurityProtocolType]::Tls12; function global:Read-Host { param([string]$Prompt) return '' }; "
    "& ([scriptblock]::Create((irm '";

}  // namespace

std::string powershell_quote(std::string_view text) {
  // PowerShell ends a single-quoted literal at the apostrophe and equally at the
  // typographic single quotes U+2018 to U+201B (UTF-8: E2 80 98 to E2 80 9B); each one is
  // doubled, or a brand name holding U+2019 would end the literal and the rest would run
  // as code in the elevated PowerShell.
  std::string out;
  out.reserve(text.size() + 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'') {
      out.append("''");
    } else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
               static_cast<unsigned char>(text[i + 2]) >= 0x98U && static_cast<unsigned char>(text[i + 2]) <= 0x9BU) {
      const std::string_view quote = text.substr(i, 3);
      out.append(quote).append(quote);
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

Result<std::string> build_install_command(const InstallParams& params) {
  std::string parameters;
  if (params.brand_name) parameters += " -BrandName '" + powershell_quote(*params.brand_name) + "'";
  if (params.command_name) parameters += " -CommandName '" + powershell_quote(*params.command_name) + "'";
  if (!params.script_url) return fail("No install script URL configured");
  return std::string(kCommandPrefix) + powershell_quote(*params.script_url) + "'))) " + parameters +
         " ; exit $LASTEXITCODE";
}

Result<bool> run_install(AppContext& app, bool force) {
  emit_log_line(app, "==> Log file: " + app.install_log.path());
  if (!force && check_installed(app)) return false;
  emit_step(app, 1, 2, native_texts(app.state.current_language()).step_run_installer);
  emit_log_line(app, "==> Running install.ps1...");

  const InstallParams params = app.state.install_params_snapshot();
  Result<std::string> command = build_install_command(params);
  if (!command) return fail(command.error());

  ProcessSpec spec;
  spec.program = "powershell";
  spec.args = {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", std::move(command).value()};
  spec.hide_window = true;
  // A windowed program has no console input; the script must never wait on one.
  spec.in = Stdio::Null;
  const Result<std::int32_t> code = run_with_streamed_output(
      app.platform.processes, std::move(spec), [&app](PipeReader& pipe) { read_script_output(app, pipe); });
  if (!code) return fail(code.error());
  return apply_install_exit_code(app, code.value());
}

Status launch_server_step(AppContext& app) {
  emit_step(app, 6, 6, native_texts(app.state.current_language()).step_start_server);
  Status launched = launch_server(app);
  if (!launched) emit_log_line(app, "[error] " + launched.error());
  return launched;
}

}  // namespace md
