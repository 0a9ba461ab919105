/*
 * Answers two questions by running short bash commands inside WSL: whether the server is
 * listening, and whether its command is installed. The first is worked out afresh on each call,
 * going from a pid file's name to a port to a TCP connection. The second is kept in the app state,
 * so later calls skip WSL unless the cache is Undetermined again.
 */
#include "core/server/server_probe.hpp"

#include <chrono>
#include <string>

#include "core/context/app_context.hpp"
#include "core/ports/network.hpp"
#include "core/text/decimal.hpp"
#include "core/text/utf8.hpp"
#include "core/wsl/wsl_command.hpp"
#include "core/wsl/wsl_failure.hpp"
#include "core/wsl/wsl_names.hpp"

namespace md {
namespace {

constexpr auto kConnectTimeout = std::chrono::milliseconds(500);

}  // namespace

std::optional<std::uint16_t> port_from_pid_file_name(std::string_view name) {
  // The extra 1 demands at least one character between prefix and suffix, and keeps the length
  // given to substr from wrapping below zero.
  if (name.size() < kServerPidPrefix.size() + kServerPidSuffix.size() + 1) return std::nullopt;
  if (!name.starts_with(kServerPidPrefix) || !name.ends_with(kServerPidSuffix)) return std::nullopt;
  std::string_view digits =
      name.substr(kServerPidPrefix.size(), name.size() - kServerPidPrefix.size() - kServerPidSuffix.size());
  if (digits.starts_with('+')) digits.remove_prefix(1);
  return parse_decimal<std::uint16_t>(digits);
}

ServerStatus probe_server(AppContext& app) {
  const auto listed =
      run_wsl_captured(app, "server probe",
                       wsl_command({"bash", "-c",
                                    "ls -1 " + std::string(kServerPidFolder) + std::string(kServerPidPrefix) + "*" +
                                        std::string(kServerPidSuffix) + " 2>/dev/null | head -1 | xargs -r basename"},
                                   app.wsl_bounds.probe));
  if (!listed) return {};
  // The printed name ends in a newline, which would defeat the suffix test, hence the trim;
  // without a pid file the output is empty and gives no port.
  const std::string decoded = utf8::decode_lossy(listed.value().out);
  const auto port = port_from_pid_file_name(utf8::trim(decoded));
  if (!port) return {};
  // A pid file can outlast its server, so only a successful connection counts.
  if (!app.platform.tcp.can_connect("127.0.0.1", *port, kConnectTimeout)) return {};
  return ServerStatus{.running = true, .port = *port};
}

bool check_installed(AppContext& app) {
  const InstalledCache cached = app.state.installed.load();
  if (cached != InstalledCache::Undetermined) return cached == InstalledCache::Installed;
  // Quiet: a login shell's profile may leave a program behind that would hold output pipes open.
  const auto code = run_wsl_quiet(
      app, "installed check",
      wsl_command({"bash", "-lc", "[ -f ~/.bashrc ] && . ~/.bashrc\ncommand -v morrowdesk > /dev/null 2>&1\n"},
                  app.wsl_bounds.installed_check));
  // A run that fails or times out reads as not installed, like a nonzero exit.
  const bool installed = code.ok() && code.value() == 0;
  // When wsl.exe itself failed, a command that starts no shell asks it again, for its message.
  if (code.ok() && is_wsl_own_failure(code.value()))
    (void)run_wsl_captured(app, "installed check", wsl_command({"true"}, app.wsl_bounds.installed_check));
  app.state.installed.store(installed ? InstalledCache::Installed : InstalledCache::NotInstalled);
  return installed;
}

}  // namespace md
