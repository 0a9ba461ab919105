/*
 * Moves bytes through pipe and file handles, looping until a write is complete or a read has
 * something to report, and turns failures into the system's error codes or text.
 */
#include "platform/win32/win32_pipe.hpp"

#include <windows.h>

#include <algorithm>

namespace md::win32 {

DWORD write_whole(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    // The calls count in a DWORD, so a larger size is capped: 2.5 GiB goes out as 1, 1 and 0.5
    // GiB.
    const auto piece = static_cast<DWORD>(std::min(bytes.size(), kLargestIoPiece));
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), piece, &written, nullptr)) return ::GetLastError();
    if (written == 0) return ERROR_WRITE_FAULT;
    bytes.remove_prefix(written);
  }
  return ERROR_SUCCESS;
}

Result<std::size_t> Win32PipeReader::read(char* buffer, std::size_t size) {
  // Answered here because a zero-byte request could keep getting nothing and never leave the loop
  // below.
  if (size == 0) return std::size_t{0};
  if (!pipe_.valid()) return fail(system_error_text(ERROR_INVALID_HANDLE));
  while (true) {
    DWORD got = 0;
    if (!::ReadFile(pipe_.get(), buffer, static_cast<DWORD>(std::min(size, kLargestIoPiece)), &got, nullptr)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_BROKEN_PIPE) return std::size_t{0};
      return fail(system_error_text(error));
    }
    // A successful read of nothing is a zero-length write by the child, not the end.
    if (got > 0) return std::size_t{got};
  }
}

Status Win32PipeWriter::write(std::string_view bytes) {
  if (!pipe_.valid()) return fail("the pipe is closed");
  const DWORD error = write_whole(pipe_.get(), bytes);
  return error == ERROR_SUCCESS ? Status{} : Status{fail(system_error_text(error))};
}

}  // namespace md::win32
