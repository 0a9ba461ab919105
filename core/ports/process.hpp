#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/util/result.hpp"

namespace md {

enum class Stdio { Inherit, Null, Pipe };

// How to start a program: looked up on the search path, given exactly these arguments,
// never through a shell.
struct ProcessSpec {
  std::string program;
  std::vector<std::string> args;
  bool hide_window = true;  // CREATE_NO_WINDOW on Windows
  Stdio in = Stdio::Inherit;
  Stdio out = Stdio::Inherit;
  Stdio err = Stdio::Inherit;
  // Variables set for the program on top of this process's own environment (a name given
  // here replaces the inherited one of that name).
  std::vector<std::pair<std::string, std::string>> environment;
  // Runs the program as the desktop's user, unelevated, instead of with this process's rights.
  // On Windows the start takes the token of the desktop's shell and fails, never falling back
  // to this process's rights, when that token is elevated or cannot be had. The POSIX
  // launcher cannot change users: it only marks such a child (MORROWDESK_AS_DESKTOP_USER=1).
  bool as_desktop_user = false;
  // How long the runs of process_runs.hpp wait for the program: past it they end it and fail
  // (see no_answer_text). Nothing means as long as it takes. The launcher itself ignores it.
  std::optional<std::chrono::milliseconds> time_bound;
};

class PipeReader {
 public:
  virtual ~PipeReader() = default;
  // Bytes read (up to `size`); 0 at the end of the stream; an error text when the read fails.
  virtual Result<std::size_t> read(char* buffer, std::size_t size) = 0;
};

class PipeWriter {
 public:
  virtual ~PipeWriter() = default;
  virtual Status write(std::string_view bytes) = 0;
  // Closes the pipe so the child sees the end of its input.
  virtual void close() = 0;
};

// A started program. Destroying it closes the handles; it never kills the program.
class Process {
 public:
  virtual ~Process() = default;
  // The pipe ends, each available once and only when the start asked for a pipe.
  virtual std::unique_ptr<PipeReader> take_stdout() = 0;
  virtual std::unique_ptr<PipeReader> take_stderr() = 0;
  virtual std::unique_ptr<PipeWriter> take_stdin() = 0;
  // Waits for the end; the exit code as a signed 32-bit value.
  virtual Result<std::int32_t> wait() = 0;
  // Without waiting: the exit code when it has ended, nothing while it runs.
  virtual Result<std::optional<std::int32_t>> try_wait() = 0;
  // Ends the program at once, without letting it clean up; nothing happens when it has
  // already ended. Safe to call while another thread waits for it.
  virtual Status terminate() = 0;
};

class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  // Starts the program; the error text is the operating system's.
  virtual Result<std::unique_ptr<Process>> start(const ProcessSpec& spec) = 0;
};

}  // namespace md
