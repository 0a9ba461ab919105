#pragma once

#include <mutex>
#include <utility>

namespace md {

// A value behind its own lock. When a writer fails (throws) while holding the lock,
// the value counts as broken from then on: readers get nothing and writers leave the
// value unchanged, so a half-written value is never seen.
template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T initial) : value_(std::move(initial)) {}

  // A copy of the value, or `fallback` when the lock is broken.
  [[nodiscard]] T read_or(T fallback) const {
    std::lock_guard lock(mutex_);
    return broken_ ? std::move(fallback) : value_;
  }

  void write(T value) {
    update([&](T& current) { current = std::move(value); });
  }

  // Runs `fn` on the value under the lock. Returns false (and runs nothing) when broken.
  // An exception thrown by `fn` breaks the value and propagates.
  template <class F>
  bool update(F&& fn) {
    std::lock_guard lock(mutex_);
    if (broken_) return false;
    try {
      std::forward<F>(fn)(value_);
    } catch (...) {
      broken_ = true;
      throw;
    }
    return true;
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
  bool broken_ = false;
};

}  // namespace md
