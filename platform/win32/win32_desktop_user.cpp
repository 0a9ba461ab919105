/*
 * Finds the account behind the desktop by going from the shell's window to its process, from there
 * to the process's token, and from a token to an account name or a folder. Each step feeds the
 * next and hands its failure on as text, except in desktop_local_app_data(), which falls back to
 * this process's own user instead.
 */
#include "platform/win32/win32_desktop_user.hpp"

#include <knownfolders.h>
#include <sddl.h>
#include <shlobj.h>

#include <vector>

namespace md::win32 {

Result<UniqueHandle> open_desktop_shell(DWORD access) {
  HWND shell = ::GetShellWindow();
  if (shell == nullptr) return fail("no desktop shell runs");
  DWORD process_id = 0;
  ::GetWindowThreadProcessId(shell, &process_id);
  // The window can vanish after it was found; the id then stays 0.
  if (process_id == 0) return fail("the desktop shell's process cannot be told: " + last_error_text());
  UniqueHandle process(::OpenProcess(access, FALSE, process_id));
  if (!process.valid()) return fail("the desktop shell's process cannot be opened: " + last_error_text());
  return process;
}

Result<UniqueHandle> open_desktop_token(DWORD access) {
  // The limited query right is enough to open the token, whatever `access` asks of the token
  // itself.
  auto process = open_desktop_shell(PROCESS_QUERY_LIMITED_INFORMATION);
  if (!process) return fail(process.error());
  HANDLE token = nullptr;
  if (::OpenProcessToken(process.value().get(), access, &token) == FALSE) {
    return fail("the desktop shell's account cannot be read: " + last_error_text());
  }
  return UniqueHandle(token);
}

Result<Account> token_account(HANDLE token) {
  DWORD bytes = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &bytes);
  // The call above only reports the size needed. If it reports none, the next call fails and
  // supplies the error.
  std::vector<unsigned char> buffer(bytes > 0 ? bytes : 1);
  if (::GetTokenInformation(token, TokenUser, buffer.data(), bytes, &bytes) == FALSE) return fail(last_error_text());
  // Points into `buffer`, which must stay alive and unresized until the account lookup below is
  // done.
  PSID sid = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;

  LPWSTR sid_text = nullptr;
  if (::ConvertSidToStringSidW(sid, &sid_text) == FALSE) return fail(last_error_text());
  Account account{.name = {}, .sid = to_utf8_lossy(sid_text)};
  ::LocalFree(sid_text);

  wchar_t name[256];
  wchar_t domain[256];
  DWORD name_size = 256;
  DWORD domain_size = 256;
  SID_NAME_USE use{};
  if (::LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use) != FALSE) {
    // After a successful lookup the sizes hold lengths without the terminating null; an empty
    // domain leaves out the backslash.
    account.name =
        to_utf8_lossy(domain_size > 0 ? std::wstring(domain, domain_size) + L"\\" + std::wstring(name, name_size)
                                      : std::wstring(name, name_size));
  } else {
    account.name = account.sid;  // an account without a name (deleted, or of an unreachable domain)
  }
  return account;
}

std::optional<std::wstring> desktop_local_app_data() {
  // Reading a user's known folder by token takes the right to impersonate it.
  auto token = open_desktop_token(TOKEN_QUERY | TOKEN_IMPERSONATE);
  PWSTR path = nullptr;
  std::optional<std::wstring> folder;
  // A null token asks for the current user's folder, which gives the fallback.
  const HRESULT found = ::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DONT_VERIFY,
                                               token.ok() ? token.value().get() : nullptr, &path);
  if (SUCCEEDED(found) && path != nullptr && *path != L'\0') folder = path;
  ::CoTaskMemFree(path);
  return folder;
}

}  // namespace md::win32
