#include "platform/win32/win32_desktop_user_start.hpp"

#include <atomic>
#include <cstddef>

#include "platform/win32/userenv_api.hpp"
#include "platform/win32/win32_attribute_list.hpp"
#include "platform/win32/win32_desktop_user.hpp"
#include "platform/win32/win32_environment_block.hpp"

namespace md::win32 {
namespace {

// Refuses the token of a shell that runs elevated.
Status check_unelevated(HANDLE token) {
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (::GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size) == FALSE) {
    return fail("the desktop shell's elevation cannot be read: " + last_error_text());
  }
  return refuse_elevated_desktop(elevation.TokenIsElevated != 0);
}

// The structure both ways take: the service takes no attribute list, and a hidden window is
// asked for as SW_HIDE as well.
STARTUPINFOW plain_startup(const STARTUPINFOW& startup, DWORD flags) {
  STARTUPINFOW plain = startup;
  plain.cb = sizeof(plain);
  if ((flags & CREATE_NO_WINDOW) != 0) {
    plain.dwFlags |= STARTF_USESHOWWINDOW;
    plain.wShowWindow = SW_HIDE;
  }
  return plain;
}

// Handles copied into another process, closed there again when this ends.
class HandlesIn {
 public:
  explicit HandlesIn(HANDLE process) : process_(process) {}
  ~HandlesIn() {
    // Taken back and closed here: DUPLICATE_CLOSE_SOURCE closes the process's handle
    // whatever else fails. (Windows also closes it with no target process; Wine does not.)
    for (HANDLE handle : handles_) {
      HANDLE back = nullptr;
      ::DuplicateHandle(process_, handle, ::GetCurrentProcess(), &back, 0, FALSE,
                        DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE);
      if (back != nullptr) ::CloseHandle(back);
    }
  }
  HandlesIn(const HandlesIn&) = delete;
  HandlesIn& operator=(const HandlesIn&) = delete;

  // The value of our `handle` in the process, inheritable there; a handle copied before
  // gives the same value, none (null or INVALID_HANDLE_VALUE) stays none.
  Result<HANDLE> copy(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return handle;
    for (std::size_t i = 0; i < ours_.size(); ++i) {
      if (ours_[i] == handle) return handles_[i];
    }
    HANDLE theirs = nullptr;
    if (::DuplicateHandle(::GetCurrentProcess(), handle, process_, &theirs, 0, TRUE, DUPLICATE_SAME_ACCESS) == FALSE) {
      return fail("a standard handle cannot be passed to the desktop's shell: " + last_error_text());
    }
    ours_.push_back(handle);
    handles_.push_back(theirs);
    return theirs;
  }

  std::vector<HANDLE>& values() { return handles_; }

 private:
  HANDLE process_;
  std::vector<HANDLE> ours_;
  std::vector<HANDLE> handles_;
};

// The fallback when the Secondary Logon service is off: a child of the shell's own process,
// after checking that this very process runs unelevated.
Result<PROCESS_INFORMATION> start_under_shell(const std::wstring& program, std::wstring& command_line,
                                              std::wstring& environment, const wchar_t* folder,
                                              const STARTUPINFOW& startup, DWORD flags) {
  auto shell = open_desktop_shell(PROCESS_CREATE_PROCESS | PROCESS_DUP_HANDLE | PROCESS_QUERY_LIMITED_INFORMATION);
  if (!shell) return fail(shell.error());
  HANDLE token = nullptr;
  if (::OpenProcessToken(shell.value().get(), TOKEN_QUERY, &token) == FALSE) {
    return fail("the desktop shell's account cannot be read: " + last_error_text());
  }
  const UniqueHandle owned_token(token);
  if (Status unelevated = check_unelevated(token); !unelevated) return fail(unelevated.error());
  return start_under_parent(shell.value().get(), program, command_line, environment, folder, startup, flags);
}

}  // namespace

Status refuse_elevated_desktop(bool elevated) {
  if (!elevated) return {};
  return fail(
      "the desktop's shell runs elevated, so there is no unelevated user to start WSL as; "
      "sign out and in again so that Explorer runs without administrator rights");
}

bool secondary_logon_off(DWORD code) {
  return code == ERROR_SERVICE_DISABLED || code == ERROR_SERVICE_NOT_ACTIVE || code == ERROR_SERVICE_DOES_NOT_EXIST;
}

std::string desktop_start_error(DWORD code) {
  if (secondary_logon_off(code)) {
    return "the Secondary Logon service (seclogon) is off; WSL is started as the desktop's user through it, "
           "never with administrator rights: set the service's start type to Manual (" +
           system_error_text(code) + ")";
  }
  if (code == ERROR_PRIVILEGE_NOT_HELD) {
    return "this program lacks the right to start programs as another user (" + system_error_text(code) + ")";
  }
  return "cannot start the program as the desktop's user: " + system_error_text(code);
}

bool wait_for_desktop_shell(std::chrono::milliseconds bound) {
  const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(bound.count());
  while (::GetShellWindow() == nullptr) {
    if (::GetTickCount64() >= deadline) return false;
    ::Sleep(250);
  }
  return true;
}

Result<UniqueHandle> desktop_user_token() {
  // Only the first start waits: when the shell never came, later ones fail at once.
  static std::atomic<bool> waited{false};
  if (!waited.exchange(true) && !wait_for_desktop_shell(kDesktopShellWait)) {
    return fail("no desktop shell came up within two minutes; WSL is started only as the desktop's user");
  }
  auto shell = open_desktop_token(TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY);
  if (!shell) return fail(shell.error());
  if (Status unelevated = check_unelevated(shell.value().get()); !unelevated) return fail(unelevated.error());
  HANDLE primary = nullptr;
  if (::DuplicateTokenEx(shell.value().get(), TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY, nullptr,
                         SecurityImpersonation, TokenPrimary, &primary) == FALSE) {
    return fail("the desktop shell's token cannot be copied: " + last_error_text());
  }
  return UniqueHandle(primary);
}

Result<PROCESS_INFORMATION> start_as_desktop_user(const std::wstring& program, std::wstring& command_line,
                                                  const std::vector<std::pair<std::string, std::string>>& extra,
                                                  const STARTUPINFOW& startup, DWORD flags, DesktopRoute route) {
  auto token = desktop_user_token();
  if (!token) return fail(token.error());

  std::string load_error;
  const UserEnvApi* userenv = userenv_api(&load_error);
  if (userenv == nullptr) return fail(load_error);
  // The user's own variables (their PATH, TEMP, profile), not this elevated process's.
  void* user_block = nullptr;
  if (userenv->CreateEnvironmentBlock(&user_block, token.value().get(), FALSE) == FALSE) {
    return fail("the desktop user's environment cannot be made: " + last_error_text());
  }
  auto environment = environment_over(static_cast<const wchar_t*>(user_block), extra);
  userenv->DestroyEnvironmentBlock(user_block);
  if (!environment) return fail(environment.error());

  // A folder every user may read, rather than whatever folder this program runs in.
  wchar_t system_folder[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(system_folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return fail(last_error_text());

  DWORD code = ERROR_SERVICE_DISABLED;
  if (route == DesktopRoute::SecondaryLogonFirst) {
    STARTUPINFOW plain = plain_startup(startup, flags);
    PROCESS_INFORMATION info{};
    // The Secondary Logon service creates the process in the token's session and duplicates
    // the standard handles of `startup` into it; nothing else of this process is inherited.
    if (::CreateProcessWithTokenW(token.value().get(), 0, program.c_str(), command_line.data(),
                                  flags | CREATE_UNICODE_ENVIRONMENT, environment.value().data(), system_folder, &plain,
                                  &info) != FALSE) {
      return info;
    }
    code = ::GetLastError();
    if (!secondary_logon_off(code)) return fail(desktop_start_error(code));
  }
  auto info = start_under_shell(program, command_line, environment.value(), system_folder, startup, flags);
  if (!info)
    return fail(desktop_start_error(code) + "; nor can it be started under the desktop's shell: " + info.error());
  return info;
}

Result<PROCESS_INFORMATION> start_under_parent(HANDLE parent, const std::wstring& program, std::wstring& command_line,
                                               std::wstring& environment, const wchar_t* folder,
                                               const STARTUPINFOW& startup, DWORD flags) {
  STARTUPINFOEXW extended{};
  extended.StartupInfo = plain_startup(startup, flags);
  extended.StartupInfo.cb = sizeof(extended);
  // Inheritable handles are taken from the parent, so the child's standard handles are
  // values in the parent's handle table.
  HandlesIn copies(parent);
  for (HANDLE* handle :
       {&extended.StartupInfo.hStdInput, &extended.StartupInfo.hStdOutput, &extended.StartupInfo.hStdError}) {
    auto theirs = copies.copy(*handle);
    if (!theirs) return fail(theirs.error());
    *handle = theirs.value();
  }
  std::vector<HANDLE>& inherited = copies.values();
  AttributeList attributes;
  if (Status made = attributes.init(inherited.empty() ? 1 : 2); !made) return fail(made.error());
  if (Status set = attributes.add(PROC_THREAD_ATTRIBUTE_PARENT_PROCESS, &parent, sizeof(parent)); !set) {
    return fail(set.error());
  }
  // Only the copies: nothing else the parent holds as inheritable reaches the child. An
  // empty list is refused by Windows; with nothing to inherit, nothing is.
  if (!inherited.empty()) {
    if (Status listed =
            attributes.add(PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(), inherited.size() * sizeof(HANDLE));
        !listed) {
      return fail(listed.error());
    }
  }
  extended.lpAttributeList = attributes.list();
  PROCESS_INFORMATION info{};
  if (::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, inherited.empty() ? FALSE : TRUE,
                       flags | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                       environment.empty() ? nullptr : environment.data(), folder, &extended.StartupInfo,
                       &info) == FALSE) {
    return fail("the program cannot be started under the desktop's shell: " + last_error_text());
  }
  return info;
}

}  // namespace md::win32
