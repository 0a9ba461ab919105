#include "core/process/process_runs.hpp"

#include <array>
#include <memory>
#include <thread>

namespace md {
namespace {

std::string read_all(PipeReader* pipe) {
  std::string text;
  if (pipe != nullptr) drain_pipe(*pipe, [&text](std::string_view bytes) { text.append(bytes); });
  return text;
}

}  // namespace

void drain_pipe(PipeReader& pipe, const std::function<void(std::string_view bytes)>& on_bytes) {
  std::array<char, 4096> chunk{};
  while (true) {
    const Result<std::size_t> n = pipe.read(chunk.data(), chunk.size());
    if (!n || n.value() == 0) break;
    on_bytes(std::string_view(chunk.data(), n.value()));
  }
}

Result<CapturedOutput> run_captured(ProcessLauncher& processes, ProcessSpec spec) {
  spec.in = Stdio::Null;
  spec.out = Stdio::Pipe;
  spec.err = Stdio::Pipe;
  auto started = processes.start(spec);
  if (!started) return started.failure();
  Process& process = *started.value();
  const std::unique_ptr<PipeReader> out = process.take_stdout();
  const std::unique_ptr<PipeReader> err = process.take_stderr();
  CapturedOutput captured;
  // Both pipes are drained at once so a child that fills one of them never blocks.
  std::thread err_reader([&] { captured.err = read_all(err.get()); });
  captured.out = read_all(out.get());
  err_reader.join();
  const Result<std::int32_t> code = process.wait();
  if (!code) return code.failure();
  captured.exit_code = code.value();
  return captured;
}

Result<std::int32_t> run_quiet(ProcessLauncher& processes, ProcessSpec spec) {
  spec.in = Stdio::Null;
  spec.out = Stdio::Null;
  spec.err = Stdio::Null;
  auto started = processes.start(spec);
  if (!started) return started.failure();
  return started.value()->wait();
}

Result<std::int32_t> run_with_streamed_output(ProcessLauncher& processes, ProcessSpec spec,
                                              const PipeConsumer& read_output) {
  spec.out = Stdio::Pipe;
  spec.err = Stdio::Pipe;
  auto started = processes.start(spec);
  if (!started) return started.failure();
  Process& process = *started.value();
  // Each reader holds its own copy of the consumer: a reader left running after a failed
  // wait must not refer to anything of this call.
  std::thread out_reader([read_output, pipe = process.take_stdout()] {
    if (pipe) read_output(*pipe);
  });
  std::thread err_reader([read_output, pipe = process.take_stderr()] {
    if (pipe) read_output(*pipe);
  });
  Result<std::int32_t> code = process.wait();
  if (!code) {
    // The readers finish on their own when the pipes close.
    out_reader.detach();
    err_reader.detach();
    return code.failure();
  }
  out_reader.join();
  err_reader.join();
  return code;
}

Status start_detached(ProcessLauncher& processes, ProcessSpec spec) {
  spec.in = Stdio::Null;
  spec.out = Stdio::Null;
  spec.err = Stdio::Null;
  auto started = processes.start(spec);
  if (!started) return started.failure();
  return {};  // not waited for
}

}  // namespace md
