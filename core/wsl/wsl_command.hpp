#pragma once

#include <string>
#include <vector>

#include "core/ports/process.hpp"

namespace md {

// Every command inside WSL runs as root in the Ubuntu distribution, started directly
// (no Windows shell in between), hidden, and as the desktop's user without elevation.
ProcessSpec wsl_command(std::vector<std::string> command);

}  // namespace md
