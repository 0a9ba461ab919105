#pragma once

// The desktop's user: the account that owns the desktop's shell (Explorer), which is not
// always the account this program runs as. A standard user who types an administrator's
// password at the elevation prompt gets a program of the administrator's account, and
// Windows' administrator protection elevates into a hidden account of its own; in both,
// the program's own HKEY_CURRENT_USER, profile and logon tasks belong to the other account.

#include <windows.h>

#include <optional>
#include <string>

#include "core/ports/environment.hpp"
#include "platform/win32/win32_text.hpp"

namespace md::win32 {

// The process that owns the desktop's shell window, opened with `access`. Fails when no
// shell runs (early at sign-in) or the process cannot be opened so.
Result<UniqueHandle> open_desktop_shell(DWORD access);

// The access token of the process that owns the desktop's shell window, opened with
// `access`. Fails when no shell runs (early at sign-in) or its token cannot be opened.
Result<UniqueHandle> open_desktop_token(DWORD access);

// The account a token belongs to: "DOMAIN\name" and its security identifier.
Result<Account> token_account(HANDLE token);

// The local application-data folder of the desktop's user (%LOCALAPPDATA%), as that user's
// own programs see it; this process's own when the desktop's token cannot be opened.
// Neither created nor checked here.
std::optional<std::wstring> desktop_local_app_data();

}  // namespace md::win32
