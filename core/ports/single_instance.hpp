#pragma once

#include <functional>

namespace md {

// Keeps one copy of the program per user session.
class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
  // Becomes the running copy and returns true; `on_second_start` is then called (on some
  // thread of the guard) whenever another copy starts. When a copy already runs, tells it
  // to bring its window forward and returns false: this copy must end.
  virtual bool acquire(std::function<void()> on_second_start) = 0;
};

}  // namespace md
