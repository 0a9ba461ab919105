#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "core/util/json.hpp"

namespace md::headless {

// Writes one JSON object per line to a file descriptor; whole lines, in call order.
class LineWriter {
 public:
  explicit LineWriter(int fd) : fd_(fd) {}
  void write(const Json& object);
  // Writes one line that is already JSON text (without its line end).
  void write_text(std::string line);
  // Writes the last line: nothing is written after it.
  void write_last(const Json& object);

 private:
  std::mutex mutex_;
  int fd_;
  bool closed_ = false;
};

// Appends `text` (valid UTF-8) as a JSON string literal.
void append_json_string(std::string& out, std::string_view text);

// The protocol line (without its line end) of an event: {"type":"event","name":...,"payload":...}.
// Events are the bulk of the output (every line of a script), so the line is written
// directly instead of through a JSON envelope; bytes that are not UTF-8 become U+FFFD.
std::string event_line(std::string_view event, const Json& payload);

}  // namespace md::headless
