#pragma once

#include <string>
#include <vector>

#include "core/ports/process.hpp"

namespace md {

// Every command inside WSL runs as root in the Ubuntu distribution, started directly
// (no Windows shell in between) and hidden.
ProcessSpec wsl_command(std::vector<std::string> command);

}  // namespace md
