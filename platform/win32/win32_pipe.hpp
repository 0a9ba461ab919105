#pragma once

#include "core/ports/process.hpp"
#include "platform/win32/win32_text.hpp"

namespace md::win32 {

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
