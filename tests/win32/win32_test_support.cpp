/*
 * Helpers shared by the Windows tests: text and path conversion, temporary folders, file rights,
 * environment variables and pipe reading. TempFolder and ScopedVariable do their work in the
 * constructor and undo it in the destructor, so a test that an ASSERT ends early is cleaned up
 * too.
 */
#include "win32/win32_test_support.hpp"

#include <aclapi.h>
#include <sddl.h>

#include <atomic>

#include <gtest/gtest.h>

#include "platform/win32/win32_environment.hpp"
#include "platform/win32/win32_text.hpp"

namespace md::win32::testing {

std::wstring wide(std::string_view utf8) { return to_wide(utf8).value(); }

bool is_folder(const std::string& path) {
  // INVALID_FILE_ATTRIBUTES has all bits set, so without the first check below a missing path
  // would look like a folder.
  const DWORD attributes = ::GetFileAttributesW(wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string utf8_path(const std::filesystem::path& path) { return to_utf8(path.wstring()).value(); }

std::filesystem::path program_folder() {
  auto exe = Win32Environment().executable_path();
  return std::filesystem::path(wide(exe.value())).parent_path();
}

std::string child_program() { return utf8_path(program_folder() / MORROWDESK_WIN32_CHILD_NAME); }

TempFolder::TempFolder() {
  static std::atomic<unsigned> counter{0};
  const std::filesystem::path base(wide(Win32Environment().temp_dir()));
  // The process id and the counter keep folders of parallel runs and of one run apart. The
  // non-ASCII ending makes paths below the folder depend on correct UTF-16 conversion.
  path_ = base / (L"morrowdesk-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                  std::to_wstring(counter.fetch_add(1)) + L"-\u4e2d\u6587");
  std::filesystem::create_directories(path_);
}

TempFolder::~TempFolder() {
  // With an error code remove_all reports a failed removal there instead of throwing out of the
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempFolder::file(std::string_view name) const { return utf8_path(path_ / wide(name)); }

bool set_rights(const std::filesystem::path& path, const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr)) {
    ADD_FAILURE() << "bad rights " << to_utf8_lossy(sddl) << ": " << last_error_text();
    return false;
  }
  // Both will point into the descriptor, so it may be freed only after SetNamedSecurityInfoW has
  // used them.
  PSID owner = nullptr;
  PACL dacl = nullptr;
  BOOL defaulted = FALSE;
  BOOL present = FALSE;
  ::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted);
  ::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  SECURITY_INFORMATION what = PROTECTED_DACL_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  // An sddl text without an owner part leaves this null, and the file then keeps its current
  // owner.
  if (owner != nullptr) what |= OWNER_SECURITY_INFORMATION;
  std::wstring name = path.wstring();
  const DWORD error = ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, what, owner, nullptr, dacl, nullptr);
  ::LocalFree(descriptor);
  if (error != ERROR_SUCCESS) {
    ADD_FAILURE() << "cannot set the rights of " << utf8_path(path) << ": " << system_error_text(error);
    return false;
  }
  return true;
}

ScopedVariable::ScopedVariable(const wchar_t* name, std::optional<std::wstring> value) : name_(name) {
  // Without a buffer the call returns the size with the NUL, the second call the length without
  // it: for "abc" 4, then 3. A variable that is set but empty gives 1, which keeps it apart from a
  // missing one.
  const DWORD needed = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (needed > 0) {
    std::wstring old(needed, L'\0');
    const DWORD length = ::GetEnvironmentVariableW(name, old.data(), needed);
    old.resize(length);
    old_ = std::move(old);
  }
  ::SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
}

ScopedVariable::~ScopedVariable() { ::SetEnvironmentVariableW(name_.c_str(), old_ ? old_->c_str() : nullptr); }

std::string read_to_end(PipeReader& reader) {
  std::string all;
  char buffer[4096];
  while (true) {
    auto got = reader.read(buffer, sizeof buffer);
    if (!got) {
      ADD_FAILURE() << "read failed: " << got.error();
      return all;
    }
    // A read may return fewer bytes than the buffer holds, so only 0 marks the end.
    if (got.value() == 0) return all;
    all.append(buffer, got.value());
  }
}

}  // namespace md::win32::testing
