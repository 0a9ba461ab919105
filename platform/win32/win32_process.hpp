#pragma once

#include "core/ports/process.hpp"
#include "platform/win32/win32_text.hpp"

namespace md::win32 {

// A started program: its process handle and our ends of the pipes the start asked for.
// Destruction closes the handles; the program keeps running.
class Win32Process final : public Process {
 public:
  Win32Process(UniqueHandle process, UniqueHandle out, UniqueHandle err, UniqueHandle in);

  std::unique_ptr<PipeReader> take_stdout() override;
  std::unique_ptr<PipeReader> take_stderr() override;
  std::unique_ptr<PipeWriter> take_stdin() override;
  Result<std::int32_t> wait() override;
  Result<std::optional<std::int32_t>> try_wait() override;
  Status terminate() override;

 private:
  [[nodiscard]] Result<std::int32_t> exit_code() const;

  UniqueHandle process_;
  UniqueHandle out_;
  UniqueHandle err_;
  UniqueHandle in_;
};

}  // namespace md::win32
