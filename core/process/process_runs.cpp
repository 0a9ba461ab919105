#include "core/process/process_runs.hpp"

#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace md {
namespace {

// What the threads of one run share; they may outlive the run when its program did not
// answer in time or left something behind that holds its output open.
struct RunState {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<Result<std::int32_t>> exit;
  std::size_t readers_running = 0;
};

// Waits for `process` while `readers` (one per output pipe, each on a thread of its own)
// empty its output. Returns when the program has ended and every reader has returned, or
// at once when the wait fails (the readers finish on their own when the pipes close).
// Past the spec's time bound the program is ended and the run fails; a program that ended
// in time while something it started still holds its output open keeps what was read.
Result<std::int32_t> await_run(const ProcessSpec& spec, std::unique_ptr<Process> started,
                               std::vector<std::function<void()>> readers) {
  const std::shared_ptr<Process> process = std::move(started);
  const auto state = std::make_shared<RunState>();
  state->readers_running = readers.size();
  for (auto& reader : readers) {
    std::thread([state, reader = std::move(reader)] {
      reader();
      const std::lock_guard lock(state->mutex);
      --state->readers_running;
      state->changed.notify_all();
    }).detach();
  }
  std::thread([state, process] {
    Result<std::int32_t> code = process->wait();
    const std::lock_guard lock(state->mutex);
    state->exit = std::move(code);
    state->changed.notify_all();
  }).detach();

  std::unique_lock lock(state->mutex);
  const auto finished = [&state] { return state->exit && (!state->exit->ok() || state->readers_running == 0); };
  if (!spec.time_bound) {
    state->changed.wait(lock, finished);
    return *state->exit;
  }
  const auto deadline = std::chrono::steady_clock::now() + *spec.time_bound;
  if (state->changed.wait_until(lock, deadline, finished) || state->exit) return *state->exit;
  lock.unlock();
  (void)process->terminate();
  return Error{no_answer_text(spec), FailureKind::NoAnswer};
}

// A reader that appends everything of `pipe` to `*text`.
std::function<void()> collect_into(std::shared_ptr<std::string> text, std::unique_ptr<PipeReader> pipe,
                                   std::shared_ptr<std::mutex> guard) {
  return [text = std::move(text), pipe = std::shared_ptr<PipeReader>(std::move(pipe)), guard = std::move(guard)] {
    if (!pipe) return;
    drain_pipe(*pipe, [&](std::string_view bytes) {
      const std::lock_guard lock(*guard);
      text->append(bytes);
    });
  };
}

}  // namespace

std::string no_answer_text(const ProcessSpec& spec) {
  const auto bound = spec.time_bound.value_or(std::chrono::milliseconds(0));
  const auto seconds = (bound.count() + 999) / 1000;
  const bool has_extension = spec.program.find('.') != std::string::npos;
  return spec.program + (has_extension ? "" : ".exe") + " did not answer within " + std::to_string(seconds) +
         (seconds == 1 ? " second" : " seconds");
}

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
  // Both pipes are drained at once so a child that fills one of them never blocks.
  const auto out = std::make_shared<std::string>();
  const auto err = std::make_shared<std::string>();
  const auto guard = std::make_shared<std::mutex>();
  std::vector<std::function<void()>> readers;
  readers.push_back(collect_into(out, process.take_stdout(), guard));
  readers.push_back(collect_into(err, process.take_stderr(), guard));
  const Result<std::int32_t> code = await_run(spec, std::move(started).value(), std::move(readers));
  if (!code) return code.failure();
  const std::lock_guard lock(*guard);
  return CapturedOutput{.exit_code = code.value(), .out = *out, .err = *err};
}

Result<std::int32_t> run_quiet(ProcessLauncher& processes, ProcessSpec spec) {
  spec.in = Stdio::Null;
  spec.out = Stdio::Null;
  spec.err = Stdio::Null;
  auto started = processes.start(spec);
  if (!started) return started.failure();
  return await_run(spec, std::move(started).value(), {});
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
  const auto reader_of = [&read_output](std::unique_ptr<PipeReader> pipe) -> std::function<void()> {
    return [read_output, pipe = std::shared_ptr<PipeReader>(std::move(pipe))] {
      if (pipe) read_output(*pipe);
    };
  };
  std::vector<std::function<void()>> readers;
  readers.push_back(reader_of(process.take_stdout()));
  readers.push_back(reader_of(process.take_stderr()));
  return await_run(spec, std::move(started).value(), std::move(readers));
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
