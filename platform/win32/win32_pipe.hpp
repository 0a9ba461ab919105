#pragma once

#include "core/ports/process.hpp"
#include "platform/win32/win32_text.hpp"

namespace md::win32 {

// The largest piece handed to one ReadFile or WriteFile call.
inline constexpr std::size_t kLargestIoPiece = std::size_t{1} << 30;

// Writes all of `bytes` to a file or pipe, in pieces only when one call cannot carry them.
// Returns 0, or the system's error code (ERROR_WRITE_FAULT when a call wrote nothing).
DWORD write_whole(HANDLE handle, std::string_view bytes);

// Our end of a child's output pipe. The end of the stream is the broken pipe that
// ReadFile reports once every writer has closed its end.
class Win32PipeReader final : public PipeReader {
 public:
  explicit Win32PipeReader(UniqueHandle pipe) : pipe_(std::move(pipe)) {}
  Result<std::size_t> read(char* buffer, std::size_t size) override;

 private:
  UniqueHandle pipe_;
};

// Our end of a child's input pipe.
class Win32PipeWriter final : public PipeWriter {
 public:
  explicit Win32PipeWriter(UniqueHandle pipe) : pipe_(std::move(pipe)) {}
  Status write(std::string_view bytes) override;
  void close() override { pipe_.reset(); }

 private:
  UniqueHandle pipe_;
};

}  // namespace md::win32
