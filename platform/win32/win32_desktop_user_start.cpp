#include "platform/win32/win32_desktop_user_start.hpp"

#include <algorithm>
#include <atomic>
#include <cwchar>

#include "platform/win32/userenv_api.hpp"
#include "platform/win32/win32_desktop_user.hpp"

namespace md::win32 {

Status refuse_elevated_desktop(bool elevated) {
  if (!elevated) return {};
  return fail(
      "the desktop's shell runs elevated, so there is no unelevated user to start WSL as; "
      "sign out and in again so that Explorer runs without administrator rights");
}

std::string desktop_start_error(DWORD code) {
  switch (code) {
    case ERROR_SERVICE_DISABLED:
    case ERROR_SERVICE_NOT_ACTIVE:
    case ERROR_SERVICE_DOES_NOT_EXIST:
      return "the Secondary Logon service (seclogon) is off; WSL is started as the desktop's user through it, "
             "never with administrator rights: set the service's start type to Manual (" +
             system_error_text(code) + ")";
    case ERROR_PRIVILEGE_NOT_HELD:
      return "this program lacks the right to start programs as another user (" + system_error_text(code) + ")";
    default:
      return "cannot start the program as the desktop's user: " + system_error_text(code);
  }
}

Result<std::wstring> environment_over(const wchar_t* base,
                                      const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::pair<std::wstring, std::wstring>> variables;
  for (const auto& [name, value] : extra) {
    if (name.empty() || name.find('=') != std::string::npos || has_nul(name) || has_nul(value)) {
      return fail(system_error_text(ERROR_INVALID_PARAMETER));
    }
    auto wide_name = to_wide(name);
    auto wide_value = to_wide(value);
    if (!wide_name) return fail(wide_name.error());
    if (!wide_value) return fail(wide_value.error());
    variables.emplace_back(std::move(wide_name).value(), std::move(wide_value).value());
  }
  std::wstring block;
  for (const wchar_t* entry = base; entry != nullptr && *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    const std::wstring_view text(entry);
    // Drive entries ("=C:=C:\\folder") start with "=", which is part of their name.
    const std::wstring_view name = text.substr(0, text.find(L'=', 1));
    const bool replaced = std::any_of(variables.begin(), variables.end(),
                                      [&](const auto& variable) { return equal_ignoring_case(variable.first, name); });
    if (!replaced) block.append(text).push_back(L'\0');
  }
  for (const auto& [name, value] : variables) block.append(name).append(L"=").append(value).push_back(L'\0');
  block.push_back(L'\0');
  return block;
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
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (::GetTokenInformation(shell.value().get(), TokenElevation, &elevation, sizeof(elevation), &size) == FALSE) {
    return fail("the desktop shell's elevation cannot be read: " + last_error_text());
  }
  if (Status unelevated = refuse_elevated_desktop(elevation.TokenIsElevated != 0); !unelevated) {
    return fail(unelevated.error());
  }
  HANDLE primary = nullptr;
  if (::DuplicateTokenEx(shell.value().get(), TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY, nullptr,
                         SecurityImpersonation, TokenPrimary, &primary) == FALSE) {
    return fail("the desktop shell's token cannot be copied: " + last_error_text());
  }
  return UniqueHandle(primary);
}

Result<PROCESS_INFORMATION> start_as_desktop_user(const std::wstring& program, std::wstring& command_line,
                                                  const std::vector<std::pair<std::string, std::string>>& extra,
                                                  const STARTUPINFOW& startup, DWORD flags) {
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

  // The plain structure: the service takes no attribute list.
  STARTUPINFOW plain = startup;
  plain.cb = sizeof(plain);
  if ((flags & CREATE_NO_WINDOW) != 0) {
    plain.dwFlags |= STARTF_USESHOWWINDOW;
    plain.wShowWindow = SW_HIDE;
  }
  PROCESS_INFORMATION info{};
  // The Secondary Logon service creates the process in the token's session and duplicates
  // the standard handles of `startup` into it; nothing else of this process is inherited.
  if (::CreateProcessWithTokenW(token.value().get(), 0, program.c_str(), command_line.data(),
                                flags | CREATE_UNICODE_ENVIRONMENT, environment.value().data(), system_folder, &plain,
                                &info) == FALSE) {
    return fail(desktop_start_error(::GetLastError()));
  }
  return info;
}

}  // namespace md::win32
