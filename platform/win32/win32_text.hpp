#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/util/result.hpp"

namespace md::win32 {

// UTF-8 -> UTF-16 for the wide Windows calls. Fails with the system's description of
// ERROR_NO_UNICODE_TRANSLATION when the bytes are not valid UTF-8.
Result<std::wstring> to_wide(std::string_view utf8);

// UTF-8 -> UTF-16 for texts that are shown, never handed on: invalid bytes become U+FFFD
// (empty only for a text beyond the wide calls' length limit).
std::wstring to_wide_lossy(std::string_view utf8);

// UTF-16 -> UTF-8; absent when the text is not valid UTF-16 (an unpaired surrogate).
std::optional<std::string> to_utf8(std::wstring_view wide);

// UTF-16 -> UTF-8, an unpaired surrogate becoming U+FFFD.
std::string to_utf8_lossy(std::wstring_view wide);

// The system's description of an error code, in UTF-8, without the line end that
// FormatMessage appends. A code the system has no text for gets a text naming the code.
std::string system_error_text(DWORD code);

// system_error_text(GetLastError()).
std::string last_error_text();

// "0x80070005" for an HRESULT.
std::string hresult_text(HRESULT result);
// The system's description of an HRESULT (of the Win32 error it carries, where it carries one).
std::string hresult_message(HRESULT result);
// "<description> (0x80070005)".
std::string hresult_failure_text(HRESULT result);

// Whether two names are the same for Windows, which compares file paths, variable and account
// names without regard to letter case (ordinal, not by language).
bool equal_ignoring_case(std::wstring_view a, std::wstring_view b);

// The texts handed to the wide calls end at their first NUL character, so a name or value
// holding one cannot be passed through faithfully.
bool has_nul(std::string_view text);

// Closes a kernel handle once; null and INVALID_HANDLE_VALUE mean "no handle".
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  [[nodiscard]] HANDLE get() const { return handle_; }
  [[nodiscard]] bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  void reset(HANDLE handle = nullptr) {
    if (valid()) ::CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace md::win32
