#include "platform/win32/win32_environment.hpp"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/win32/win32_desktop_user.hpp"
#include "platform/win32/win32_text.hpp"

namespace md::win32 {
namespace {

// The longest path the wide calls accept, in characters.
constexpr DWORD kLongestPath = 32768;

// Runs a call of the GetXxxW(buffer, size) kind, which returns the length it wrote, or
// the size it needs (counting the NUL) when the buffer is too small, or 0 on failure.
template <class Call>
std::optional<std::wstring> read_sized(Call call) {
  std::wstring buffer(MAX_PATH + 1, L'\0');
  while (true) {
    const DWORD length = call(buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::nullopt;
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.resize(length);
  }
}

}  // namespace

std::optional<std::string> Win32Environment::variable(std::string_view name) const {
  if (name.empty() || name.find('=') != std::string_view::npos || has_nul(name)) return std::nullopt;
  auto wide_name = to_wide(name);
  if (!wide_name) return std::nullopt;
  std::wstring buffer(256, L'\0');
  while (true) {
    // A variable set to the empty text also returns 0, without setting an error.
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length =
        ::GetEnvironmentVariableW(wide_name.value().c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      if (::GetLastError() != ERROR_SUCCESS) return std::nullopt;
      return std::string();
    }
    if (length < buffer.size()) {
      buffer.resize(length);
      return to_utf8(buffer);
    }
    buffer.resize(length);  // the size needed, counting the NUL
  }
}

std::string Win32Environment::temp_dir() const {
  auto path = read_sized([](wchar_t* buffer, DWORD size) { return ::GetTempPathW(size, buffer); });
  // GetTempPathW falls back on the Windows folder itself and so fails only when the
  // process is broken; a relative "." then keeps the callers working.
  if (!path) return ".";
  return to_utf8_lossy(*path);
}

std::optional<std::string> Win32Environment::appdata_dir() const {
  if (auto appdata = variable("APPDATA"); appdata && !appdata->empty()) return appdata;
  const auto folder = known_folder_path(FOLDERID_RoamingAppData);
  return folder ? to_utf8(*folder) : std::nullopt;
}

Result<std::wstring> running_program_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  while (true) {
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return fail(last_error_text());
    // A path that did not fit is cut and fills the whole buffer.
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    if (buffer.size() >= kLongestPath) return fail(system_error_text(ERROR_INSUFFICIENT_BUFFER));
    buffer.resize(buffer.size() * 2);
  }
}

Result<std::string> Win32Environment::executable_path() const {
  auto wide = running_program_path();
  if (!wide) return fail(wide.error());
  auto path = to_utf8(wide.value());
  if (!path) return fail(FailureKind::ExePathNotUtf8);
  return *path;
}

bool Win32Environment::is_elevated() const { return ::IsUserAnAdmin() != FALSE; }

std::uint32_t Win32Environment::process_id() const { return ::GetCurrentProcessId(); }

std::optional<std::wstring> known_folder_path(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::optional<std::wstring> folder;
  if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)) && path != nullptr && *path != L'\0') {
    folder = path;
  }
  ::CoTaskMemFree(path);
  return folder;
}

namespace {

Result<Account> own_account() {
  HANDLE token = nullptr;
  if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token) == FALSE) return fail(last_error_text());
  const UniqueHandle owned(token);
  return token_account(token);
}

}  // namespace

Result<std::wstring> current_user_sid() {
  auto account = own_account();
  if (!account) return fail(account.error());
  return to_wide(account.value().sid);
}

Result<std::wstring> current_user_account() {
  auto account = own_account();
  if (!account) return fail("the user's account cannot be named: " + account.error());
  return to_wide(account.value().name);
}

std::optional<Account> Win32Environment::program_account() const {
  auto account = own_account();
  return account ? std::optional<Account>(std::move(account).value()) : std::nullopt;
}

std::optional<Account> Win32Environment::desktop_account() const {
  auto token = open_desktop_token(TOKEN_QUERY);
  if (!token) return std::nullopt;
  auto account = token_account(token.value().get());
  return account ? std::optional<Account>(std::move(account).value()) : std::nullopt;
}

}  // namespace md::win32
