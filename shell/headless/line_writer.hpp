#pragma once

#include <mutex>
#include <string_view>

#include "core/util/json.hpp"

namespace md::headless {

// Writes one JSON object per line to a file descriptor; whole lines, in call order.
class LineWriter {
 public:
  explicit LineWriter(int fd) : fd_(fd) {}
  void write(const Json& object);
  // Writes the last line: nothing is written after it.
  void write_last(const Json& object);

 private:
  std::mutex mutex_;
  int fd_;
  bool closed_ = false;
};

// Diagnostic lines on standard error.
void report(std::string_view text);

}  // namespace md::headless
