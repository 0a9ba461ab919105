#pragma once

#include <atomic>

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
//
// A spec with `as_desktop_user` starts as the desktop's user, unelevated, or not at all (see
// win32_desktop_user_start.hpp). Wine has no such user to switch to: a launcher made with
// `desktop_user_as_is` (only in builds for tests, only under Wine) starts those programs
// like any other, with a diagnostic line saying so (at the first such start).
class Win32ProcessLauncher final : public ProcessLauncher {
 public:
  Win32ProcessLauncher() = default;
  explicit Win32ProcessLauncher(bool desktop_user_as_is) : desktop_user_as_is_(desktop_user_as_is) {}
  Result<std::unique_ptr<Process>> start(const ProcessSpec& spec) override;

 private:
  bool desktop_user_as_is_ = false;
  std::atomic<bool> as_is_reported_{false};
};

}  // namespace md::win32
