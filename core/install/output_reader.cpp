#include "core/install/output_reader.hpp"

#include <array>
#include <thread>

#include "core/context/app_context.hpp"
#include "core/install/log_lines.hpp"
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
  pending_.append(bytes.substr(start));
}

void OutputLineSplitter::finish() {
  if (pending_.empty()) return;
  std::string last;
  last.swap(pending_);
  deliver(last);
}

void OutputLineSplitter::deliver(std::string_view raw) {
  if (raw.empty()) return;
  const bool valid = utf8::is_valid(raw);
  std::string decoded;
  if (!valid) decoded = utf8::decode_lossy(raw);
  const std::string_view line = utf8::trim(valid ? raw : std::string_view(decoded));
  if (line.empty() || is_noise_line(line)) return;
  sink_(line);
}

void read_script_output(AppContext& app, PipeReader& pipe) {
  OutputLineSplitter splitter([&app](std::string_view line) { emit_log_line(app, line); });
  std::array<char, 4096> chunk{};
  while (true) {
    const Result<std::size_t> n = pipe.read(chunk.data(), chunk.size());
    if (!n || n.value() == 0) break;  // end of stream, or a failed read ends the reader quietly
    splitter.feed(std::string_view(chunk.data(), n.value()));
  }
  splitter.finish();
}

Result<std::int32_t> run_with_streamed_output(AppContext& app, ProcessSpec spec) {
  spec.out = Stdio::Pipe;
  spec.err = Stdio::Pipe;
  auto started = app.platform.processes.start(spec);
  if (!started) return fail(started.error());
  Process& process = *started.value();
  std::thread out_reader([&app, pipe = process.take_stdout()] {
    if (pipe) read_script_output(app, *pipe);
  });
  std::thread err_reader([&app, pipe = process.take_stderr()] {
    if (pipe) read_script_output(app, *pipe);
  });
  const Result<std::int32_t> code = process.wait();
  if (!code) {
    // The readers finish on their own when the pipes close.
    out_reader.detach();
    err_reader.detach();
    return fail(code.error());
  }
  out_reader.join();
  err_reader.join();
  return code;
}

}  // namespace md
