#pragma once

#include "core/ports/process.hpp"

namespace md::win32 {

// Starts programs with CreateProcessW: the program looked up as find_program describes,
// the command line joined by the standard quoting rules so that the child reads back
// exactly the given arguments, CREATE_NO_WINDOW when the window is to be hidden.
//
// The child inherits exactly its three standard handles and nothing else: each is made
// inheritable just for the start and named in the start's handle list, so a start running
// at the same time on another thread cannot pass our pipe ends to its child (which would
// keep a pipe open, and its reader waiting, until that other child ended).
class Win32ProcessLauncher final : public ProcessLauncher {
 public:
  Result<std::unique_ptr<Process>> start(const ProcessSpec& spec) override;
};

}  // namespace md::win32
