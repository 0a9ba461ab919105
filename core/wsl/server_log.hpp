#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/util/json.hpp"
#include "core/util/result.hpp"

namespace md {

class AppContext;

// The newest server log inside WSL (by modification time), as a path inside WSL;
// nothing when the listing cannot be run, fails or names no file.
std::optional<std::string> find_newest_server_log(AppContext& app);

// The whole content of a file inside WSL, read with `cat`; nothing when it cannot be
// read, is empty or is not valid UTF-8.
std::optional<std::string> read_wsl_text_file(AppContext& app, const std::string& path);

// What the log viewer shows: a name for its title, a Windows path for Explorer (empty when
// unknown) and the last 200 lines.
struct ServerLog {
  std::string filename;
  std::string filepath;
  std::string content;

  [[nodiscard]] Json to_json() const;
};

inline constexpr std::size_t kServerLogLines = 200;

// The last `count` lines of a text, joined with line feeds: a carriage return that ends a
// line is dropped, and a final line feed makes no empty last line.
std::string last_lines(std::string_view text, std::size_t count);

// The newest server log, or the install log when no server log can be read; fails with
// "Log file not found" when neither can.
Result<ServerLog> read_server_log(AppContext& app);

// The whole text of the newest server log, or an empty text when there is none or it
// cannot be read.
std::string latest_server_log_text(AppContext& app);

}  // namespace md
