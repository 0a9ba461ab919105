#pragma once

// Starting a program as the desktop's user without elevation, from this elevated program: with
// the token of the desktop's shell (Explorer), through the Secondary Logon service
// (CreateProcessWithTokenW). The start never falls back to this program's own rights: when
// the shell runs elevated, no shell comes up or the service is off, it fails and says why.

#include <windows.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "core/util/result.hpp"
#include "platform/win32/win32_text.hpp"

namespace md::win32 {

// How long a start waits for the desktop's shell when none runs yet (early at sign-in, when
// the logon task starts the program before Explorer).
inline constexpr std::chrono::milliseconds kDesktopShellWait = std::chrono::minutes(2);

// Refuses a desktop token that is elevated: then the desktop's user has no unelevated
// rights to run with (Explorer was started as administrator, or User Account Control is off).
Status refuse_elevated_desktop(bool elevated);

// The text of a failed CreateProcessWithTokenW, by its error code.
std::string desktop_start_error(DWORD code);

// `base` (an environment block as CreateEnvironmentBlock gives it: "NAME=value" entries each
// ending in a NUL, one more NUL after the last; null for none) with `extra` set on top, a
// name given there replacing the one of `base` regardless of case.
Result<std::wstring> environment_over(const wchar_t* base,
                                      const std::vector<std::pair<std::string, std::string>>& extra);

// Waits until the desktop's shell window exists, checking every quarter second, for at most
// `bound`. True when it does.
bool wait_for_desktop_shell(std::chrono::milliseconds bound);

// The desktop's user's own primary token, unelevated, for starting programs: waits for the
// shell once per process (kDesktopShellWait), then fails at once while none runs.
Result<UniqueHandle> desktop_user_token();

// Starts `program` with `command_line` as the desktop's user: that user's own environment
// with `extra` on top, the system folder as its current folder, the standard handles of
// `startup` (STARTF_USESTDHANDLES; they must be inheritable, the service duplicates them into
// the child) and `flags` (creation flags CreateProcessWithTokenW takes). The process and
// thread handles are the caller's.
Result<PROCESS_INFORMATION> start_as_desktop_user(const std::wstring& program, std::wstring& command_line,
                                                  const std::vector<std::pair<std::string, std::string>>& extra,
                                                  const STARTUPINFOW& startup, DWORD flags);

}  // namespace md::win32
