#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/ports/process.hpp"

namespace md {

// Every command inside WSL runs as root in the Ubuntu distribution, started directly
// (no Windows shell in between), hidden, and as the desktop's user without elevation.
// `bound` is how long a run waits for it (see WslTimeBounds); only the server's launch,
// which is not waited for, has none.
ProcessSpec wsl_command(std::vector<std::string> command, std::optional<std::chrono::milliseconds> bound);

}  // namespace md
