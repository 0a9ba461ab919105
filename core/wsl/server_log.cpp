#include "core/wsl/server_log.hpp"

#include "core/text/utf8.hpp"
#include "core/wsl/wsl_command.hpp"

namespace md {

std::optional<std::string> find_newest_server_log(App& app) {
  const auto listed =
      run_captured(app, wsl_command({"bash", "-c", "ls -1t /root/.kestro/logger/kestro-*.log 2>/dev/null | head -1"}));
  if (!listed || listed.value().exit_code != 0 || listed.value().out.empty()) return std::nullopt;
  std::string path(utf8::trim(utf8::decode_lossy(listed.value().out)));
  if (path.empty()) return std::nullopt;
  return path;
}

std::optional<std::string> read_wsl_text_file(App& app, const std::string& path) {
  // The path is cat's only argument; no shell sees it.
  auto read = run_captured(app, wsl_command({"cat", path}));
  if (!read || read.value().exit_code != 0 || read.value().out.empty() || !utf8::is_valid(read.value().out)) {
    return std::nullopt;
  }
  return std::move(read).value().out;
}

std::string latest_server_log_text(App& app) {
  const auto path = find_newest_server_log(app);
  if (!path) return {};
  return read_wsl_text_file(app, *path).value_or("");
}

}  // namespace md
