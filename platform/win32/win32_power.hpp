#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "core/ports/power.hpp"

namespace md::win32 {

// Keep-awake requests through SetThreadExecutionState: on is a continuous request that
// neither the system nor the display sleeps, off a continuous request of nothing.
//
// Windows keeps an execution state per thread: a continuous request lasts only as long
// as the thread that made it, and only that thread can withdraw it. Requests arrive from
// short-lived worker threads (the one that finished an installation switches it on, the
// one that stops the server switches it off), so every call is carried out by one thread
// owned by this object, which lives as long as the object. Each call returns once that
// thread has applied the flags. Destruction withdraws the request.
class Win32Power final : public Power {
 public:
  Win32Power() = default;
  ~Win32Power() override;
  Win32Power(const Win32Power&) = delete;
  Win32Power& operator=(const Win32Power&) = delete;

  void set_keep_awake(bool on) override;

  // What SetThreadExecutionState returned for the last request: the holding thread's
  // previous state, or 0 when the call failed. Absent before the first request.
  [[nodiscard]] std::optional<std::uint32_t> last_previous_state() const;

 private:
  void run();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::thread holder_;
  std::optional<std::uint32_t> pending_;
  std::uint64_t requested_ = 0;
  std::uint64_t applied_ = 0;
  std::optional<std::uint32_t> last_previous_;
  bool stopping_ = false;
};

}  // namespace md::win32
