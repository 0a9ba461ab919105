#pragma once

#include <optional>
#include <string>

namespace md {

class App;

// The newest server log inside WSL (by modification time), as a path inside WSL;
// nothing when the listing cannot be run, fails or names no file.
std::optional<std::string> find_newest_server_log(App& app);

// The whole content of a file inside WSL, read with `cat`; nothing when it cannot be
// read, is empty or is not valid UTF-8.
std::optional<std::string> read_wsl_text_file(App& app, const std::string& path);

// The whole text of the newest server log, or an empty text when there is none or it
// cannot be read.
std::string latest_server_log_text(App& app);

}  // namespace md
