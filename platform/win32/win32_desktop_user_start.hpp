#pragma once

// Starting a program as the desktop's user without elevation, from this elevated program: with
// the token of the desktop's shell (Explorer), through the Secondary Logon service
// (CreateProcessWithTokenW). When that service is off, the program starts as a child of the
// shell itself, whose token it then inherits. The start never falls back to this program's
// own rights: when the shell runs elevated, no shell comes up or neither way works, it fails
// and says why.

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

// Whether a failed CreateProcessWithTokenW says that the Secondary Logon service is off:
// disabled, missing, or stopped and not to be started.
bool secondary_logon_off(DWORD code);

// Waits until the desktop's shell window exists, checking every quarter second, for at most
// `bound`. True when it does.
bool wait_for_desktop_shell(std::chrono::milliseconds bound);

// The desktop's user's own primary token, unelevated, for starting programs: waits for the
// shell once per process (kDesktopShellWait), then fails at once while none runs.
Result<UniqueHandle> desktop_user_token();

// The ways a start as the desktop's user goes.
enum class DesktopRoute {
  // Through the Secondary Logon service; under the desktop's shell when the service is off.
  SecondaryLogonFirst,
  // Under the desktop's shell at once (tests of that way, where the service works).
  ShellAsParent,
};

// Starts `program` with `command_line` as the desktop's user: that user's own environment
// with `extra` on top, the system folder as its current folder, the standard handles of
// `startup` (STARTF_USESTDHANDLES; they must be inheritable) and `flags` (creation flags
// CreateProcessWithTokenW takes). The process and thread handles are the caller's.
Result<PROCESS_INFORMATION> start_as_desktop_user(const std::wstring& program, std::wstring& command_line,
                                                  const std::vector<std::pair<std::string, std::string>>& extra,
                                                  const STARTUPINFOW& startup, DWORD flags,
                                                  DesktopRoute route = DesktopRoute::SecondaryLogonFirst);

// Starts `program` as a child of `parent` (PROC_THREAD_ATTRIBUTE_PARENT_PROCESS), so that it
// gets `parent`'s token, not ours; `parent` needs PROCESS_CREATE_PROCESS and
// PROCESS_DUP_HANDLE access. A child inherits its handles from its parent, so the standard
// handles of `startup` (ours) are copied into `parent` for the start, named as the only
// handles the child inherits, and closed there again whether the start worked or not.
// `environment` is a block as CreateProcessW takes it (CREATE_UNICODE_ENVIRONMENT), or empty
// for ours.
Result<PROCESS_INFORMATION> start_under_parent(HANDLE parent, const std::wstring& program, std::wstring& command_line,
                                               std::wstring& environment, const wchar_t* folder,
                                               const STARTUPINFOW& startup, DWORD flags);

}  // namespace md::win32
