#pragma once

#include <windows.h>

#include <string>

namespace md::win32 {

// The text of one of WinHTTP's own error codes, which the system knows no text for, with
// the code: "the operation timed out (error 12002)". Any other code gets the system's text.
std::string winhttp_error_text(DWORD code);

// The first thing wrong with the server's certificate as the secure-failure flags of a
// request tell it (WINHTTP_CALLBACK_STATUS_FLAG_...), with the code of the secure failure;
// the secure failure's own text when no flag is known.
std::string secure_failure_text(DWORD flags);

}  // namespace md::win32
