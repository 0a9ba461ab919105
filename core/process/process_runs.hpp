#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/ports/process.hpp"
#include "core/util/result.hpp"

namespace md {

// Every way the product runs a program. Each error text is the operating system's, from
// the start or from the wait, or no_answer_text (of kind NoAnswer) when the spec's time bound passed: the
// program is then ended, and whatever it left behind may still hold its output open.

// "wsl.exe did not answer within 20 seconds": the failure of a run past its time bound.
std::string no_answer_text(const ProcessSpec& spec);

// Reads the pipe to its end, or to its first failed read (which ends it quietly), handing
// every piece read to `on_bytes`. The one loop that empties a program's output pipes.
void drain_pipe(PipeReader& pipe, const std::function<void(std::string_view bytes)>& on_bytes);

struct CapturedOutput {
  std::int32_t exit_code = 0;
  std::string out;
  std::string err;
};

// Starts the program with standard output and error as pipes (input from the null
// device), reads both to their end and waits for it.
Result<CapturedOutput> run_captured(ProcessLauncher& processes, ProcessSpec spec);

// Starts the program with every standard stream on the null device and waits for it.
Result<std::int32_t> run_quiet(ProcessLauncher& processes, ProcessSpec spec);

// What a streamed run does with one output pipe, on a reader thread of its own.
using PipeConsumer = std::function<void(PipeReader& pipe)>;

// Starts the program with standard output and error as pipes, hands each to `read_output`
// on a reader thread of its own, and waits for it; both readers have returned before the
// exit code is returned. When the wait fails, the readers are left to finish on their own
// when the pipes close.
Result<std::int32_t> run_with_streamed_output(ProcessLauncher& processes, ProcessSpec spec,
                                              const PipeConsumer& read_output);

// Starts the program with every standard stream on the null device and does not wait for
// it: it may outlive this process.
Status start_detached(ProcessLauncher& processes, ProcessSpec spec);

}  // namespace md
