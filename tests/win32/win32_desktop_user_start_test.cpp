#include "platform/win32/win32_desktop_user_start.hpp"

#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "win32/win32_test_support.hpp"

#include "platform/win32/userenv_api.hpp"
#include "platform/win32/win32_process_launcher.hpp"

namespace md::win32 {
namespace {

// The entries of an environment block, in order.
std::vector<std::wstring> entries_of(const std::wstring& block) {
  std::vector<std::wstring> entries;
  std::size_t at = 0;
  while (at < block.size() && block[at] != L'\0') {
    const std::size_t end = block.find(L'\0', at);
    entries.push_back(block.substr(at, end - at));
    at = end + 1;
  }
  EXPECT_EQ(at + 1, block.size()) << "the block ends in exactly one more NUL";
  return entries;
}

TEST(DesktopUserStart, AnElevatedDesktopIsRefused) {
  EXPECT_TRUE(refuse_elevated_desktop(false));
  const Status elevated = refuse_elevated_desktop(true);
  ASSERT_FALSE(elevated);
  EXPECT_NE(elevated.error().find("runs elevated"), std::string::npos) << elevated.error();
  EXPECT_NE(elevated.error().find("no unelevated user"), std::string::npos) << elevated.error();
}

TEST(DesktopUserStart, FailuresNameTheirCause) {
  struct Case {
    DWORD code;
    const char* names;
  };
  for (const Case& c : {Case{ERROR_SERVICE_DISABLED, "Secondary Logon service"},
                        Case{ERROR_SERVICE_NOT_ACTIVE, "Secondary Logon service"},
                        Case{ERROR_SERVICE_DOES_NOT_EXIST, "Secondary Logon service"},
                        Case{ERROR_PRIVILEGE_NOT_HELD, "right to start programs as another user"},
                        Case{ERROR_ACCESS_DENIED, "as the desktop's user"}}) {
    const std::string text = desktop_start_error(c.code);
    EXPECT_NE(text.find(c.names), std::string::npos) << c.code << ": " << text;
    EXPECT_NE(text.find(system_error_text(c.code)), std::string::npos) << c.code << ": " << text;
  }
  EXPECT_EQ(desktop_start_error(ERROR_ACCESS_DENIED).find("Secondary Logon"), std::string::npos);
}

TEST(DesktopUserStart, VariablesGoOnTopOfTheUsersBlock) {
  // The literal's own NUL ends the block.
  const wchar_t* base = L"=C:=C:\\Users\\u\0Path=C:\\Windows\0wsl_utf8=0\0TEMP=C:\\Users\\u\\Temp\0";
  auto block = environment_over(base, {{"WSL_UTF8", "1"}, {"MORROWDESK_TEXT", "gr\xC3\xBC\xC3\x9F"}});
  ASSERT_TRUE(block) << block.error();
  EXPECT_EQ(entries_of(block.value()),
            (std::vector<std::wstring>{L"=C:=C:\\Users\\u", L"Path=C:\\Windows", L"TEMP=C:\\Users\\u\\Temp",
                                       L"WSL_UTF8=1", L"MORROWDESK_TEXT=gr\u00fc\u00df"}));
  // No block of the user's: only the given variables.
  auto alone = environment_over(nullptr, {{"WSL_UTF8", "1"}});
  ASSERT_TRUE(alone) << alone.error();
  EXPECT_EQ(entries_of(alone.value()), (std::vector<std::wstring>{L"WSL_UTF8=1"}));
  for (const char* name : {"", "A=B"}) EXPECT_FALSE(environment_over(base, {{name, "1"}})) << name;
  EXPECT_FALSE(environment_over(base, {{"A", std::string("x\0y", 3)}}));
}

TEST(DesktopUserStart, UserEnvironmentLoadsFromTheSystemFolder) {
  std::string error;
  const UserEnvApi* api = userenv_api(&error);
  ASSERT_NE(api, nullptr) << error;
  HANDLE token = nullptr;
  ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &token));
  void* block = nullptr;
  const BOOL made = api->CreateEnvironmentBlock(&block, token, FALSE);
  ::CloseHandle(token);
  ASSERT_TRUE(made) << last_error_text();
  auto merged = environment_over(static_cast<const wchar_t*>(block), {{"WSL_UTF8", "1"}});
  api->DestroyEnvironmentBlock(block);
  ASSERT_TRUE(merged) << merged.error();
  const auto entries = entries_of(merged.value());
  EXPECT_GT(entries.size(), 1U);
  EXPECT_EQ(entries.back(), L"WSL_UTF8=1");
}

// The launcher of builds for tests under Wine starts such programs as they are, with the
// variables of the start.
TEST(DesktopUserStart, WineTestLauncherStartsAsItIs) {
  ProcessSpec spec;
  spec.program = testing::child_program();
  spec.args = {"env", "WSL_UTF8"};
  spec.environment = {{"WSL_UTF8", "1"}};
  spec.in = Stdio::Null;
  spec.out = Stdio::Pipe;
  spec.err = Stdio::Null;
  spec.as_desktop_user = true;
  auto process = Win32ProcessLauncher(true).start(spec);
  ASSERT_TRUE(process) << process.error();
  auto out = process.value()->take_stdout();
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(testing::read_to_end(*out), "1\n");
  auto code = process.value()->wait();
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(code.value(), 0);
}

}  // namespace
}  // namespace md::win32
