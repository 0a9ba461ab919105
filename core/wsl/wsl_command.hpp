#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/ports/process.hpp"
#include "core/util/result.hpp"

namespace md {

class AppContext;

// Every command inside WSL runs as root in the Ubuntu distribution, started directly
// (no Windows shell in between) and hidden.
ProcessSpec wsl_command(std::vector<std::string> command);

struct CapturedOutput {
  std::int32_t exit_code = 0;
  std::string out;
  std::string err;
};

// Starts the program with standard output and error as pipes (input from the null
// device), reads both to their end and waits for it.
Result<CapturedOutput> run_captured(AppContext& app, ProcessSpec spec);

// Starts the program with every standard stream on the null device and waits for it.
Result<std::int32_t> run_quiet(AppContext& app, ProcessSpec spec);

}  // namespace md
