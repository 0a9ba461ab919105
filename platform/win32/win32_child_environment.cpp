#include "platform/win32/win32_child_environment.hpp"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <algorithm>
#include <cwchar>
#include <string_view>

#include "core/process/clean_environment.hpp"
#include "platform/win32/userenv_api.hpp"
#include "platform/win32/win32_environment_block.hpp"
#include "platform/win32/win32_text.hpp"

namespace md::win32 {
namespace {

// The variables of a block of "NAME=value" entries; the drive entries ("=C:=C:\\folder")
// are no variables and stay out, as does an entry that is not valid UTF-16.
Variables variables_of(const wchar_t* block) {
  Variables variables;
  for (const wchar_t* entry = block; entry != nullptr && *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    const std::wstring_view text(entry);
    const std::size_t equals = text.find(L'=', 1);
    if (text.front() == L'=' || equals == std::wstring_view::npos) continue;
    auto name = to_utf8(text.substr(0, equals));
    auto value = to_utf8(text.substr(equals + 1));
    if (name && value) variables.emplace_back(std::move(*name), std::move(*value));
  }
  return variables;
}

Variables own_variables() {
  wchar_t* current = ::GetEnvironmentStringsW();
  Variables variables = variables_of(current);
  if (current != nullptr) ::FreeEnvironmentStringsW(current);
  return variables;
}

Result<Variables> machine_variables() {
  std::string error;
  const UserEnvApi* api = userenv_api(&error);
  if (api == nullptr) return fail(error);
  void* block = nullptr;
  // Without a token: the system's variables only, none of any user's.
  if (!api->CreateEnvironmentBlock(&block, nullptr, FALSE)) {
    return fail("the system's environment cannot be read: " + last_error_text());
  }
  Variables variables = variables_of(static_cast<const wchar_t*>(block));
  api->DestroyEnvironmentBlock(block);
  return variables;
}

// USERNAME from our token, USERPROFILE from the profile list in HKLM; the account's other
// variables have no such source without more machinery and come from our own environment.
Variables account_variables() {
  Variables variables;
  std::wstring name(257, L'\0');  // UNLEN + 1
  auto size = static_cast<DWORD>(name.size());
  if (::GetUserNameW(name.data(), &size) && size > 0) {
    name.resize(size - 1);
    if (auto text = to_utf8(name)) variables.emplace_back("USERNAME", std::move(*text));
  }
  const UserEnvApi* api = userenv_api();
  HANDLE token = nullptr;
  if (api != nullptr && ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    const UniqueHandle owned(token);
    std::wstring folder(MAX_PATH, L'\0');
    auto length = static_cast<DWORD>(folder.size());
    if (api->GetUserProfileDirectoryW(token, folder.data(), &length) && length > 0) {
      folder.resize(std::wcslen(folder.c_str()));
      if (auto text = to_utf8(folder)) variables.emplace_back("USERPROFILE", std::move(*text));
    }
  }
  return variables;
}

// Owned by the administrators, granting full control to the system and the
// administrators only, nothing inherited from the folder above.
constexpr wchar_t kAdminOnly[] = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

class LocalSecurityDescriptor {
 public:
  LocalSecurityDescriptor() = default;
  ~LocalSecurityDescriptor() {
    if (descriptor_ != nullptr) ::LocalFree(descriptor_);
  }
  LocalSecurityDescriptor(const LocalSecurityDescriptor&) = delete;
  LocalSecurityDescriptor& operator=(const LocalSecurityDescriptor&) = delete;
  PSECURITY_DESCRIPTOR* out() { return &descriptor_; }
  [[nodiscard]] PSECURITY_DESCRIPTOR get() const { return descriptor_; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

// Makes `path` a folder of the administrators: made with the admin-only descriptor when
// missing; otherwise opened itself (never what a link points at), refused when it is a
// link or no folder, and given our owner and DACL again.
Status take_folder(const std::wstring& path, const LocalSecurityDescriptor& descriptor) {
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor.get(), FALSE};
  if (!::CreateDirectoryW(path.c_str(), &attributes) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    return fail(to_utf8_lossy(path) + " cannot be made: " + last_error_text());
  }
  // Held without sharing delete, so the folder checked here cannot be renamed or replaced
  // before its rights are set by name below.
  const UniqueHandle folder(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          nullptr, OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!folder.valid()) return fail(to_utf8_lossy(path) + " cannot be opened: " + last_error_text());
  BY_HANDLE_FILE_INFORMATION information{};
  if (!::GetFileInformationByHandle(folder.get(), &information)) {
    return fail(to_utf8_lossy(path) + " cannot be read: " + last_error_text());
  }
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return fail(to_utf8_lossy(path) + " is a link or no folder; it is not used for the programs' temporary files");
  }
  PSID owner = nullptr;
  BOOL owner_defaulted = FALSE;
  PACL dacl = nullptr;
  BOOL dacl_present = FALSE;
  BOOL dacl_defaulted = FALSE;
  if (!::GetSecurityDescriptorOwner(descriptor.get(), &owner, &owner_defaulted) ||
      !::GetSecurityDescriptorDacl(descriptor.get(), &dacl_present, &dacl, &dacl_defaulted)) {
    return fail(last_error_text());
  }
  std::wstring name = path;
  const DWORD set = ::SetNamedSecurityInfoW(
      name.data(), SE_FILE_OBJECT,
      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, owner, nullptr,
      dacl, nullptr);
  if (set != ERROR_SUCCESS) return fail(to_utf8_lossy(path) + " cannot be secured: " + system_error_text(set));
  return {};
}

Result<std::wstring> clean_block(const Variables& caller) {
  auto machine = machine_variables();
  if (!machine) return fail(machine.error());
  const auto program_data = std::find_if(machine.value().begin(), machine.value().end(), [](const auto& variable) {
    return equal_ignoring_case(to_wide_lossy(variable.first), L"ProgramData");
  });
  if (program_data == machine.value().end()) return fail("the system's environment names no ProgramData folder");
  auto program_data_folder = to_wide(program_data->second);
  if (!program_data_folder) return fail(program_data_folder.error());
  auto temp = admin_temp_folder(program_data_folder.value());
  if (!temp) return fail(temp.error());
  auto temp_text = to_utf8(temp.value());
  if (!temp_text) return fail(system_error_text(ERROR_NO_UNICODE_TRANSLATION));

  auto variables = clean_environment(
      {std::move(machine).value(), account_variables(), own_variables(), caller, std::move(*temp_text)});
  if (!variables) return fail(system_error_text(ERROR_INVALID_PARAMETER));
  return environment_over(nullptr, variables.value());
}

}  // namespace

Result<std::wstring> admin_temp_folder(const std::wstring& program_data) {
  LocalSecurityDescriptor descriptor;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kAdminOnly, SDDL_REVISION_1, descriptor.out(), nullptr)) {
    return fail(last_error_text());
  }
  // Both folders are ours: a user who made "Morrowdesk" could otherwise swap the
  // "Temp" in it after it was checked.
  std::wstring folder = program_data;
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  for (const wchar_t* part : {L"\\Morrowdesk", L"\\Temp"}) {
    folder += part;
    if (Status taken = take_folder(folder, descriptor); !taken) return fail(taken.error());
  }
  return folder;
}

Result<std::wstring> child_environment_block(const std::vector<std::pair<std::string, std::string>>& caller) {
  if (::IsUserAnAdmin() != FALSE) return clean_block(caller);
  if (caller.empty()) return std::wstring();
  wchar_t* current = ::GetEnvironmentStringsW();
  auto block = environment_over(current, caller);
  if (current != nullptr) ::FreeEnvironmentStringsW(current);
  return block;
}

}  // namespace md::win32
