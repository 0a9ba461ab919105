/*
 * Fetches log text for the viewer by running ls, cat and wslpath inside WSL through
 * run_wsl_captured. read_server_log tries the newest server log first and falls back to the
 * install log, read through the platform's files, when the listing or the read yields nothing.
 * latest_server_log_text takes the same first two steps but has no fallback and does not shorten
 * the text.
 */
#include "core/wsl/server_log.hpp"

#include <vector>

#include "core/context/app_context.hpp"
#include "core/context/install_log.hpp"
#include "core/ports/files.hpp"
#include "core/text/utf8.hpp"
#include "core/wsl/wsl_command.hpp"
#include "core/wsl/wsl_failure.hpp"
#include "core/wsl/wsl_names.hpp"

namespace md {

std::optional<std::string> find_newest_server_log(AppContext& app) {
  // This command needs a shell for its pipe and redirection; ls -t puts the newest file first and
  // head keeps that one.
  const auto listed = run_wsl_captured(app, "server log",
                                       wsl_command({"bash", "-c",
                                                    "ls -1t " + std::string(kServerLogFolder) +
                                                        std::string(kServerLogPattern) + " 2>/dev/null | head -1"},
                                                   app.wsl_bounds.server_log));
  // The exit code is that of head, the last command of the pipe, so a listing that finds nothing
  // can still end with 0; the empty output is what tells.
  if (!listed || listed.value().exit_code != 0 || listed.value().out.empty()) return std::nullopt;
  std::string path(utf8::trim(utf8::decode_lossy(listed.value().out)));
  if (path.empty()) return std::nullopt;
  return path;
}

std::optional<std::string> read_wsl_text_file(AppContext& app, const std::string& path) {
  // The path is cat's only argument; no shell sees it.
  auto read = run_wsl_captured(app, "server log", wsl_command({"cat", path}, app.wsl_bounds.server_log));
  // An empty log counts as unread, so read_server_log turns to the install log rather than showing
  // a blank one.
  if (!read || read.value().exit_code != 0 || read.value().out.empty() || !utf8::is_valid(read.value().out)) {
    return std::nullopt;
  }
  return std::move(read).value().out;
}

Json ServerLog::to_json() const {
  Json out = Json::object();
  out["filename"] = filename;
  out["filepath"] = filepath;
  out["content"] = content;
  return out;
}

// Collects views of all lines, then joins the last ones: "a\r\nb\nc\n" with a count of 2 gives
// "b\nc".
std::string last_lines(std::string_view text, std::size_t count) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // When no line feed was left, this is one past the size, which ends the loop.
    pos = end + 1;
  }
  // The comparison keeps the unsigned subtraction from wrapping when there are fewer lines than
  // asked for.
  const std::size_t first = lines.size() > count ? lines.size() - count : 0;
  std::string out;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i != first) out.push_back('\n');
    out.append(lines[i]);
  }
  return out;
}

Result<ServerLog> read_server_log(AppContext& app) {
  const std::string install_log_path = app.install_log.path();
  if (const auto path = find_newest_server_log(app)) {
    if (const auto text = read_wsl_text_file(app, *path)) {
      ServerLog log;
      const std::size_t slash = path->rfind('/');
      log.filename = slash == std::string::npos ? *path : path->substr(slash + 1);
      const auto windows_path =
          run_wsl_captured(app, "server log", wsl_command({"wslpath", "-w", *path}, app.wsl_bounds.server_log));
      // A conversion that cannot be run or gives invalid UTF-8 only leaves filepath empty; the
      // content is still shown.
      if (windows_path && utf8::is_valid(windows_path.value().out)) {
        log.filepath = std::string(utf8::trim(windows_path.value().out));
      }
      log.content = last_lines(*text, kServerLogLines);
      return log;
    }
  }
  // Reached when either no server log was found or the one found could not be read.
  const auto text = app.platform.files.read_all(install_log_path);
  if (!text || !utf8::is_valid(*text)) return fail("Log file not found");
  // The page gets text: bytes of the path that are not UTF-8 become replacement characters.
  return ServerLog{.filename = std::string(kInstallLogFileName),
                   .filepath = utf8::decode_lossy(install_log_path),
                   .content = last_lines(*text, kServerLogLines)};
}

std::string latest_server_log_text(AppContext& app) {
  const auto path = find_newest_server_log(app);
  if (!path) return {};
  return read_wsl_text_file(app, *path).value_or("");
}

}  // namespace md
