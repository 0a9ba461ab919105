#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/model/server_status.hpp"

namespace md {

class AppContext;

// The port named by a pid-file name "kestro-master-<port>.pid" (one leading "+" allowed),
// or nothing when the name does not have that form.
std::optional<std::uint16_t> port_from_pid_file_name(std::string_view name);

// Is the Morrowdesk server up, and on which port: the first pid file inside WSL names
// the port, and a TCP connection to 127.0.0.1 on it must succeed within 500 ms. Never
// fails: every problem reads as not running.
ServerStatus probe_server(AppContext& app);

// Whether the `morrowdesk` command exists inside WSL. The answer (either one) is cached
// for the process; `retry_install` clears the cache.
bool check_installed(AppContext& app);

}  // namespace md
