// The administrators' own folder for the temporary files of the programs the elevated
// program starts.
#include "platform/win32/win32_child_environment.hpp"

#include <windows.h>
#include <aclapi.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "win32/win32_test_support.hpp"

#include "platform/win32/win32_text.hpp"

namespace md::win32 {
namespace {

// Owned by the administrators, with a protected DACL of two entries (the system and the
// administrators): what the program needs of each of its folders.
void expect_admin_only(const std::filesystem::path& folder) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(
      ::GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              &owner, nullptr, &dacl, nullptr, &descriptor),
      static_cast<DWORD>(ERROR_SUCCESS))
      << folder;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(::GetSecurityDescriptorControl(descriptor, &control, &revision));
  EXPECT_NE(control & SE_DACL_PROTECTED, 0) << folder;
  EXPECT_TRUE(::IsWellKnownSid(owner, WinBuiltinAdministratorsSid)) << folder;
  ASSERT_NE(dacl, nullptr) << folder;
  EXPECT_EQ(dacl->AceCount, 2) << folder;
  for (WORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(::GetAce(dacl, i, &ace));
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    const auto sid = const_cast<DWORD*>(&allowed->SidStart);  // NOLINT(cppcoreguidelines-pro-type-const-cast)
    EXPECT_TRUE(::IsWellKnownSid(sid, WinLocalSystemSid) || ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid))
        << folder << " grants entry " << i;
  }
  ::LocalFree(descriptor);
}

// Whether this file system keeps the rights set on a folder (Wine's keeps them only where
// the Linux file system has extended attributes).
bool rights_are_kept(const testing::TempFolder& scratch) {
  const std::filesystem::path probe = scratch.path() / "probe";
  std::filesystem::create_directories(probe);
  if (!testing::set_rights(probe, L"D:P(A;OICI;FA;;;SY)")) return false;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(probe.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  const bool kept = dacl != nullptr && dacl->AceCount == 1;
  ::LocalFree(descriptor);
  std::filesystem::remove(probe);
  return kept;
}

TEST(AdminTempFolder, MadeForTheAdministratorsOnly) {
  testing::TempFolder data;
  if (!rights_are_kept(data)) GTEST_SKIP() << "this file system keeps no rights";
  auto folder = admin_temp_folder(data.path().wstring() + L"\\");
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(std::filesystem::path(folder.value()), data.path() / "Morrowdesk" / "Temp");
  expect_admin_only(data.path() / "Morrowdesk");
  expect_admin_only(data.path() / "Morrowdesk" / "Temp");
  // A second start finds them as they are.
  auto again = admin_temp_folder(data.path().wstring());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again.value(), folder.value());
}

// Folders someone made beforehand, open to everyone, are taken back.
TEST(AdminTempFolder, TakesBackFoldersOthersMade) {
  testing::TempFolder data;
  if (!rights_are_kept(data)) GTEST_SKIP() << "this file system keeps no rights";
  const std::filesystem::path temp = data.path() / "Morrowdesk" / "Temp";
  std::filesystem::create_directories(temp);
  ASSERT_TRUE(testing::set_rights(data.path() / "Morrowdesk", L"D:P(A;OICI;FA;;;WD)"));
  ASSERT_TRUE(testing::set_rights(temp, L"D:P(A;OICI;FA;;;WD)"));
  auto folder = admin_temp_folder(data.path().wstring());
  ASSERT_TRUE(folder) << folder.error();
  expect_admin_only(data.path() / "Morrowdesk");
  expect_admin_only(temp);
}

// A link in place of the folder would send the files, and the rights, elsewhere.
TEST(AdminTempFolder, RefusesALink) {
  testing::TempFolder data;
  std::filesystem::create_directories(data.path() / "Morrowdesk");
  std::filesystem::create_directories(data.path() / "elsewhere");
  const std::filesystem::path temp = data.path() / "Morrowdesk" / "Temp";
  if (!::CreateSymbolicLinkW(temp.c_str(), (data.path() / "elsewhere").c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY)) {
    GTEST_SKIP() << "no directory link can be made here: " << last_error_text();
  }
  const DWORD attributes = ::GetFileAttributesW(temp.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    ::RemoveDirectoryW(temp.c_str());
    GTEST_SKIP() << "the link made here is no reparse point (Wine)";
  }
  auto folder = admin_temp_folder(data.path().wstring());
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().find("is a link"), std::string::npos) << folder.error();
  ::RemoveDirectoryW(temp.c_str());
}

}  // namespace
}  // namespace md::win32
