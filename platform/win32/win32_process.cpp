#include "platform/win32/win32_process.hpp"

#include <windows.h>

#include "platform/win32/win32_pipe.hpp"

namespace md::win32 {

Win32Process::Win32Process(UniqueHandle process, UniqueHandle out, UniqueHandle err, UniqueHandle in)
    : process_(std::move(process)), out_(std::move(out)), err_(std::move(err)), in_(std::move(in)) {}

std::unique_ptr<PipeReader> Win32Process::take_stdout() {
  if (!out_.valid()) return nullptr;
  return std::make_unique<Win32PipeReader>(std::move(out_));
}

std::unique_ptr<PipeReader> Win32Process::take_stderr() {
  if (!err_.valid()) return nullptr;
  return std::make_unique<Win32PipeReader>(std::move(err_));
}

std::unique_ptr<PipeWriter> Win32Process::take_stdin() {
  if (!in_.valid()) return nullptr;
  return std::make_unique<Win32PipeWriter>(std::move(in_));
}

Result<std::int32_t> Win32Process::wait() {
  if (::WaitForSingleObject(process_.get(), INFINITE) != WAIT_OBJECT_0) return fail(last_error_text());
  return exit_code();
}

// Whether the process has ended is asked of the process object itself: GetExitCodeProcess
// alone cannot tell a running process from one that ended with code 259 (STILL_ACTIVE).
Result<std::optional<std::int32_t>> Win32Process::try_wait() {
  switch (::WaitForSingleObject(process_.get(), 0)) {
    case WAIT_TIMEOUT:
      return std::optional<std::int32_t>();
    case WAIT_OBJECT_0: {
      auto code = exit_code();
      if (!code) return fail(code.error());
      return std::optional<std::int32_t>(code.value());
    }
    default:
      return fail(last_error_text());
  }
}

// The handle names this process object for as long as it is open, so no other process can
// be hit; a process that has already ended is left alone (TerminateProcess would refuse it).
Status Win32Process::terminate() {
  if (::WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0) return {};
  if (!::TerminateProcess(process_.get(), 1)) return fail(last_error_text());
  return {};
}

// The exit code as the signed 32-bit value programs return: 0xFFFFFFFF is -1.
Result<std::int32_t> Win32Process::exit_code() const {
  DWORD code = 0;
  if (!::GetExitCodeProcess(process_.get(), &code)) return fail(last_error_text());
  return static_cast<std::int32_t>(code);
}

}  // namespace md::win32
