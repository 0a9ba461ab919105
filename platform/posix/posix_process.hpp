#pragma once

#include "core/ports/process.hpp"

namespace md::posix {

// Starts programs with posix_spawnp (search path lookup, exact argument vector, no shell).
class PosixProcessLauncher final : public ProcessLauncher {
 public:
  Result<std::unique_ptr<Process>> start(const ProcessSpec& spec) override;
};

}  // namespace md::posix
