#include "program/parent_console.hpp"

#include <windows.h>

#include <algorithm>
#include <limits>

#include "platform/win32/win32_text.hpp"

namespace md::program {
namespace {

bool usable(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

bool write_bytes(HANDLE handle, std::string_view text) {
  while (!text.empty()) {
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), std::numeric_limits<DWORD>::max() / 2));
    DWORD written = 0;
    if (::WriteFile(handle, text.data(), chunk, &written, nullptr) == FALSE) return false;
    text.remove_prefix(written);
  }
  return true;
}

// A console shows UTF-16 whatever its code page; anything else gets the UTF-8 bytes.
bool write_text(HANDLE handle, std::string_view text) {
  DWORD mode = 0;
  if (::GetConsoleMode(handle, &mode) != FALSE) {
    const auto wide = md::win32::to_wide(text);
    if (wide.ok()) {
      const std::wstring& w = wide.value();
      DWORD written = 0;
      if (::WriteConsoleW(handle, w.data(), static_cast<DWORD>(w.size()), &written, nullptr) != FALSE) return true;
    }
  }
  return write_bytes(handle, text);
}

// The parent's console, attached once; its output handle, or null.
HANDLE parent_console_output() {
  static const HANDLE console = [] {
    if (::AttachConsole(ATTACH_PARENT_PROCESS) == FALSE) return HANDLE{nullptr};
    const HANDLE out = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
    return usable(out) ? out : HANDLE{nullptr};
  }();
  return console;
}

bool print_on(DWORD stream, std::string_view text) {
  const HANDLE handed = ::GetStdHandle(stream);
  if (usable(handed) && write_text(handed, text)) return true;
  const HANDLE console = parent_console_output();
  // The parent's prompt is already back; a line end first keeps the text off it.
  return console != nullptr && write_text(console, "\n") && write_text(console, text);
}

}  // namespace

bool print_to_parent(std::string_view text) { return print_on(STD_OUTPUT_HANDLE, text); }

bool print_error_to_parent(std::string_view text) { return print_on(STD_ERROR_HANDLE, text); }

}  // namespace md::program
