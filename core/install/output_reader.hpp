#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/ports/process.hpp"

namespace md {

class AppContext;

// Lines of script output that carry nothing: only blanks, "#", "-", "=" and capital O,
// without a percentage (separators and bare progress bars).
bool is_noise_line(std::string_view trimmed);

// Cuts a byte stream into lines: every CR and every LF ends one (so CR LF also yields an
// empty line). Each line is decoded as UTF-8 with replacement and trimmed; empty and
// noise lines are dropped, the rest go to the sink.
class OutputLineSplitter {
 public:
  using Sink = std::function<void(std::string_view line)>;
  explicit OutputLineSplitter(Sink sink) : sink_(std::move(sink)) {}

  void feed(std::string_view bytes);
  // The end of the stream: pending bytes form a last line.
  void finish();

 private:
  void deliver(std::string_view raw);

  Sink sink_;
  std::string pending_;
};

// Reads a script's output pipe to its end (or to the first failed read) and sends every
// surviving line through `emit_log_line`. A streamed run of a script hands each of its
// pipes here, so every line is emitted before the exit code is returned.
void read_script_output(AppContext& app, PipeReader& pipe);

// Runs a script to its end with its input on the null device and both of its output pipes
// read as above; its exit code.
Result<std::int32_t> run_script_with_output(AppContext& app, ProcessSpec spec);

}  // namespace md
