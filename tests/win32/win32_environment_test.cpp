/*
 * Checks what Win32Environment reports against values the tests set up or ask Windows for
 * directly. Variables are set as UTF-16 through ScopedVariable and read back as UTF-8, so
 * conversion is tested along with lookup. Folder and program paths are converted back with `wide`
 * or checked on disk. Elevation and the process identifier are compared with a separate Windows
 * call.
 */
#include "platform/win32/win32_environment.hpp"

#include <windows.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "win32/win32_test_support.hpp"

namespace md::win32 {
namespace {

using testing::is_folder;
using testing::ScopedVariable;
using testing::wide;

TEST(Win32Environment, VariableValues) {
  struct Case {
    const char* label;
    std::optional<std::wstring> set;
    std::optional<std::string> expected;
  };
  // "Unset" and "empty" must stay apart: nullopt against an empty string. In the unicode case two
  // UTF-16 units become three bytes each, U+4E2D giving e4 b8 ad. A lone surrogate has no UTF-8
  // form, so the whole value counts as absent instead of coming back altered.
  const std::vector<Case> cases = {
      {"unset", std::nullopt, std::nullopt},
      {"empty", L"", ""},
      {"unicode", L"\u4e2d\u6587 it's", "\xe4\xb8\xad\xe6\x96\x87 it's"},
      {"longer than the first buffer", std::wstring(3000, L'v'), std::string(3000, 'v')},
      {"unpaired surrogate", L"a\xd800", std::nullopt},
  };
  Win32Environment environment;
  for (const Case& c : cases) {
    ScopedVariable variable(L"MORROWDESK_TEST_VARIABLE", c.set);
    EXPECT_EQ(environment.variable("MORROWDESK_TEST_VARIABLE"), c.expected) << c.label;
  }
}

TEST(Win32Environment, NamesThatCannotBeVariables) {
  Win32Environment environment;
  // The variable is really set, so a name that was cut short or cleaned up before the lookup would
  // find "x" and fail the test.
  ScopedVariable variable(L"MORROWDESK_TEST_VARIABLE", L"x");
  EXPECT_EQ(environment.variable(""), std::nullopt);
  EXPECT_EQ(environment.variable("MORROWDESK_TEST_VARIABLE=x"), std::nullopt);
  // The name has 24 characters, so length 26 keeps the NUL and the Z behind it. Without the
  // explicit length the string would end at the NUL and be the valid name.
  EXPECT_EQ(environment.variable(std::string("MORROWDESK_TEST_VARIABLE\0Z", 26)), std::nullopt);
  EXPECT_EQ(environment.variable("bad\xff"), std::nullopt);
}

TEST(Win32Environment, TempDirIsAnExistingFolder) {
  const std::string temp = Win32Environment().temp_dir();
  ASSERT_FALSE(temp.empty());
  EXPECT_TRUE(is_folder(temp)) << temp;
  EXPECT_EQ(temp.back(), '\\') << "as GetTempPathW reports it";
}

TEST(Win32Environment, TempDirFollowsTmpVariable) {
  testing::TempFolder folder;
  const std::wstring path = folder.path().wstring();
  // GetTempPathW looks at TMP before TEMP; with both set to the same folder the result does not
  // hang on that order.
  ScopedVariable tmp(L"TMP", path);
  ScopedVariable temp(L"TEMP", path);
  EXPECT_EQ(wide(Win32Environment().temp_dir()), path + L"\\");
}

TEST(Win32Environment, AppdataVariableWins) {
  ScopedVariable appdata(L"APPDATA", L"C:\\Somewhere\\\u4e2d");
  EXPECT_EQ(Win32Environment().appdata_dir(), "C:\\Somewhere\\\xe4\xb8\xad");
}

TEST(Win32Environment, AppdataFallsBackOnKnownFolder) {
  // The first value leaves APPDATA unset, the second sets it to an empty text; both must lead to
  // the known folder.
  for (const std::optional<std::wstring>& value : {std::optional<std::wstring>(), std::optional<std::wstring>(L"")}) {
    ScopedVariable appdata(L"APPDATA", value);
    const auto dir = Win32Environment().appdata_dir();
    ASSERT_TRUE(dir.has_value());
    EXPECT_TRUE(is_folder(*dir)) << *dir;
  }
}

TEST(Win32Environment, ExecutablePathIsThisProgram) {
  auto path = Win32Environment().executable_path();
  ASSERT_TRUE(path) << path.error();
  const std::filesystem::path file(wide(path.value()));
  EXPECT_TRUE(file.is_absolute());
  EXPECT_EQ(file.filename().wstring(), L"win32_tests.exe");
  EXPECT_TRUE(std::filesystem::is_regular_file(file));
}

TEST(Win32Environment, ElevationAgreesWithAdministratorsMembership) {
  SID_IDENTIFIER_AUTHORITY authority = SECURITY_NT_AUTHORITY;
  PSID administrators = nullptr;
  // Two subauthorities make S-1-5-32-544, the built-in Administrators group; the zeros fill the
  // unused places.
  ASSERT_TRUE(::AllocateAndInitializeSid(&authority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0,
                                         0, 0, 0, &administrators));
  BOOL member = FALSE;
  // A null token means the caller's own. Under UAC an unelevated administrator holds this group
  // for denying only, which counts as no member, so membership and elevation agree.
  ASSERT_TRUE(::CheckTokenMembership(nullptr, administrators, &member));
  ::FreeSid(administrators);
  EXPECT_EQ(Win32Environment().is_elevated(), member != FALSE);
}

// The device identity mixes in the process identifier; the portable default would be 0.
TEST(Win32Environment, ProcessIdIsThisProcess) {
  const std::uint32_t id = Win32Environment().process_id();
  EXPECT_NE(id, 0U);
  EXPECT_EQ(id, ::GetProcessId(::GetCurrentProcess()));
}

}  // namespace
}  // namespace md::win32
