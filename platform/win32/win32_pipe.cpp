#include "platform/win32/win32_pipe.hpp"

#include <windows.h>

#include <algorithm>

namespace md::win32 {
namespace {

// The largest piece handed to one ReadFile or WriteFile call.
constexpr std::size_t kLargestPiece = 1U << 30;

}  // namespace

Result<std::size_t> Win32PipeReader::read(char* buffer, std::size_t size) {
  if (size == 0) return std::size_t{0};
  if (!pipe_.valid()) return fail(system_error_text(ERROR_INVALID_HANDLE));
  while (true) {
    DWORD got = 0;
    if (!::ReadFile(pipe_.get(), buffer, static_cast<DWORD>(std::min(size, kLargestPiece)), &got, nullptr)) {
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
  while (!bytes.empty()) {
    DWORD written = 0;
    const auto piece = static_cast<DWORD>(std::min(bytes.size(), kLargestPiece));
    if (!::WriteFile(pipe_.get(), bytes.data(), piece, &written, nullptr)) return fail(last_error_text());
    bytes.remove_prefix(written);
  }
  return {};
}

}  // namespace md::win32
