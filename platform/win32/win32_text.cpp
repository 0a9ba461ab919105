/*
 * Converts text between UTF-8 and the UTF-16 of Windows, and turns Windows error codes into
 * readable UTF-8 messages. Each conversion direction has a strict form that reports malformed
 * input and a lossy form that always yields some string. The error functions build on the lossy
 * form, so describing a failure cannot itself fail on odd characters, while the strict conversion
 * to UTF-16 uses them to explain its refusals.
 */
#include "platform/win32/win32_text.hpp"

#include <climits>
#include <cstdio>
#include <utility>

#include "core/text/utf8.hpp"

namespace md::win32 {
namespace {

// The conversion calls take int lengths; longer texts are refused rather than cut.
bool fits_int(std::size_t size) { return size <= static_cast<std::size_t>(INT_MAX); }

// Measures first, then converts into a buffer of exactly that size. With WC_ERR_INVALID_CHARS an
// unpaired surrogate gives nullopt; with flags 0 it becomes U+FFFD. Empty input returns early
// because the call treats length 0 as an error.
std::optional<std::string> narrow(std::wstring_view wide, DWORD flags) {
  if (wide.empty()) return std::string();
  if (!fits_int(wide.size())) return std::nullopt;
  const int length = static_cast<int>(wide.size());
  const int needed = ::WideCharToMultiByte(CP_UTF8, flags, wide.data(), length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return std::nullopt;
  std::string out(static_cast<std::size_t>(needed), '\0');
  const int written = ::WideCharToMultiByte(CP_UTF8, flags, wide.data(), length, out.data(), needed, nullptr, nullptr);
  if (written != needed) return std::nullopt;
  return out;
}

bool is_trailing_blank(wchar_t c) { return c == L'\r' || c == L'\n' || c == L' ' || c == L'\t'; }

}  // namespace

// Lengths are passed explicitly, so a NUL inside the text is converted like any other character.
Result<std::wstring> to_wide(std::string_view utf8) {
  if (utf8.empty()) return std::wstring();
  if (!fits_int(utf8.size())) return fail(system_error_text(ERROR_INVALID_PARAMETER));
  const int length = static_cast<int>(utf8.size());
  const int needed = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, nullptr, 0);
  if (needed <= 0) return fail(last_error_text());
  std::wstring out(static_cast<std::size_t>(needed), L'\0');
  if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, out.data(), needed) != needed) {
    return fail(last_error_text());
  }
  return out;
}

std::wstring to_wide_lossy(std::string_view utf8) {
  // Repairs malformed bytes before the strict conversion; what still fails, such as an overlong
  // text, becomes an empty string.
  auto wide = to_wide(utf8::is_valid(utf8) ? std::string(utf8) : utf8::decode_lossy(utf8));
  return wide ? std::move(wide).value() : std::wstring();
}

std::optional<std::string> to_utf8(std::wstring_view wide) { return narrow(wide, WC_ERR_INVALID_CHARS); }

std::string to_utf8_lossy(std::wstring_view wide) { return narrow(wide, 0).value_or(std::string()); }

std::string system_error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument receives a pointer to the
  // allocated text, which the signature can only express as the cast below.
  const DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  std::wstring text;
  // `length` leaves out the terminating NUL. The system allocated the buffer, so it is copied and
  // then freed with LocalFree.
  if (length > 0 && buffer != nullptr) text.assign(buffer, length);
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() && is_trailing_blank(text.back())) text.pop_back();
  // Codes without a system message still give a text: 5 would read "Windows error 5 (0x00000005)".
  if (text.empty()) {
    char fallback[64];
    std::snprintf(fallback, sizeof fallback, "Windows error %lu (0x%08lX)", static_cast<unsigned long>(code),
                  static_cast<unsigned long>(code));
    return fallback;
  }
  return to_utf8_lossy(text);
}

// Call it straight after the failing call, as other calls may overwrite the thread's last error.
std::string last_error_text() { return system_error_text(::GetLastError()); }

std::string hresult_text(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

// An HRESULT that wraps a Win32 error is unwrapped first: 0x80070005 has facility 7 and code 5, so
// the text is that of error 5.
std::string hresult_message(HRESULT result) {
  if (HRESULT_FACILITY(result) == FACILITY_WIN32) return system_error_text(HRESULT_CODE(result));
  return system_error_text(static_cast<DWORD>(result));
}

std::string hresult_failure_text(HRESULT result) { return hresult_message(result) + " (" + hresult_text(result) + ")"; }

// Compares code units without regard to locale, so the result is the same under each user's
// language.
bool equal_ignoring_case(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace md::win32
