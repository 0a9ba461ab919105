#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace md::test {

// One ordered record across the fakes of what core asked of them: page events, tray
// rebuilds, registry accesses, launch at login, power requests, diagnostic lines, and the
// program starts a test chooses to note. Where several fakes are involved, it tells in
// which order a worker touched them, which their separate records cannot.
class Trace {
 public:
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  [[nodiscard]] std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace md::test
