#pragma once

#include <mutex>

namespace md {

// A value computed on first use, then kept. Concurrent first uses wait for the first one
// and see the same value.
template <class T>
class OnceValue {
 public:
  template <class Compute>
  const T& get(Compute&& compute) {
    std::call_once(once_, [&] { value_ = compute(); });
    return value_;
  }

 private:
  std::once_flag once_;
  T value_{};
};

}  // namespace md
