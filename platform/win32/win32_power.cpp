/*
 * Hands keep-awake requests to one thread, started by the first: callers leave flags and a ticket
 * under the mutex, then wait until that ticket is applied.
 */
#include "platform/win32/win32_power.hpp"

#include <windows.h>

namespace md::win32 {

Win32Power::~Win32Power() {
  {
    std::lock_guard lock(mutex_);
    if (!holder_.joinable()) return;
    stopping_ = true;
  }
  changed_.notify_all();
  // The mutex is free here, since run() needs it to finish.
  holder_.join();
}

void Win32Power::set_keep_awake(bool on) {
  const std::uint32_t flags = on ? ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED : ES_CONTINUOUS;
  std::unique_lock lock(mutex_);
  if (!holder_.joinable()) holder_ = std::thread([this] { run(); });
  pending_ = flags;
  // If requests 1 and 2 both come before the thread wakes, only the flags of 2 are applied, and
  // applied_ = 2 releases both callers.
  const std::uint64_t ticket = ++requested_;
  changed_.notify_all();
  changed_.wait(lock, [&] { return applied_ >= ticket; });
}

std::optional<std::uint32_t> Win32Power::last_previous_state() const {
  std::lock_guard lock(mutex_);
  return last_previous_;
}

void Win32Power::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return stopping_ || pending_.has_value(); });
    if (pending_) {
      const std::uint32_t flags = *pending_;
      const std::uint64_t ticket = requested_;
      pending_.reset();
      // A request arriving during the call sets pending_ again, and the loop serves it before
      // stopping.
      lock.unlock();
      const EXECUTION_STATE previous = ::SetThreadExecutionState(static_cast<EXECUTION_STATE>(flags));
      lock.lock();
      last_previous_ = static_cast<std::uint32_t>(previous);
      applied_ = ticket;
      changed_.notify_all();
      continue;
    }
    if (stopping_) break;
  }
  lock.unlock();
  // Whatever was requested ends with its owner.
  ::SetThreadExecutionState(ES_CONTINUOUS);
}

}  // namespace md::win32
