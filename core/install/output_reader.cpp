/*
 * Turns the raw bytes of a running script into log lines. Chunks from the pipe go through feed,
 * which cuts them at line ends and holds an unfinished tail in pending_ until a later chunk
 * completes it. Each cut piece passes deliver, which decodes, trims and filters it before the sink
 * logs it. finish has to follow the last feed, or a final line without a line end would be lost.
 */
#include "core/install/output_reader.hpp"

#include "core/context/app_context.hpp"
#include "core/install/log_lines.hpp"
#include "core/process/process_runs.hpp"
#include "core/text/utf8.hpp"

namespace md {

bool is_noise_line(std::string_view trimmed) {
  if (trimmed.find('%') != std::string_view::npos) return false;
  return trimmed.find_first_not_of(" #-=O") == std::string_view::npos;
}

void OutputLineSplitter::feed(std::string_view bytes) {
  std::size_t start = 0;
  while (true) {
    // A plain scan: find_first_of would run a search of its two characters per byte.
    std::size_t end = start;
    while (end < bytes.size() && bytes[end] != '\r' && bytes[end] != '\n') ++end;
    if (end == bytes.size()) break;
    if (pending_.empty()) {
      deliver(bytes.substr(start, end - start));
    } else {
      pending_.append(bytes.substr(start, end - start));
      deliver(pending_);
      pending_.clear();
    }
    start = end + 1;
  }
  // The tail stays as raw bytes because a chunk may end inside a multi-byte character; decoding
  // waits for the whole line.
  pending_.append(bytes.substr(start));
}

void OutputLineSplitter::finish() {
  if (pending_.empty()) return;
  // Emptying pending_ first means a second finish delivers nothing.
  std::string last;
  last.swap(pending_);
  deliver(last);
}

void OutputLineSplitter::deliver(std::string_view raw) {
  if (raw.empty()) return;
  const bool valid = utf8::is_valid(raw);
  // Declared outside the condition because line may be a view into it.
  std::string decoded;
  if (!valid) decoded = utf8::decode_lossy(raw);
  const std::string_view line = utf8::trim(valid ? raw : std::string_view(decoded));
  if (line.empty() || is_noise_line(line)) return;
  sink_(line);
}

void read_script_output(AppContext& app, PipeReader& pipe) {
  OutputLineSplitter splitter([&app](std::string_view line) { emit_log_line(app, line); });
  drain_pipe(pipe, [&splitter](std::string_view bytes) { splitter.feed(bytes); });
  splitter.finish();
}

Result<std::int32_t> run_script_with_output(AppContext& app, ProcessSpec spec) {
  // A windowed program has no console input; a script must never wait on one.
  spec.in = Stdio::Null;
  return run_with_streamed_output(app.platform.processes, std::move(spec),
                                  [&app](PipeReader& pipe) { read_script_output(app, pipe); });
}

}  // namespace md
