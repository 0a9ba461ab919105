/*
 * Checks the conversions between UTF-8 and UTF-16, the texts of system errors and the ownership of
 * handles. For bad input to_wide() gives an error text and to_utf8() gives nullopt, while
 * to_utf8_lossy() replaces what it cannot convert.
 */
#include "platform/win32/win32_text.hpp"

#include <gtest/gtest.h>

namespace md::win32 {
namespace {

TEST(Win32Text, Utf8AndUtf16RoundTrip) {
  for (const std::string text : {"", "plain", "\xe4\xb8\xad\xe6\x96\x87", "it's \"x\"", "\xf0\x9f\x98\x80 emoji"}) {
    auto wide = to_wide(text);
    ASSERT_TRUE(wide) << wide.error();
    EXPECT_EQ(to_utf8(wide.value()), text);
  }
  EXPECT_EQ(to_wide("\xe4\xb8\xad").value(), std::wstring(L"\u4e2d"));
  // U+1F600 does not fit one UTF-16 unit: less 0x10000 it is 0xF600, whose upper and lower ten
  // bits give 0xD83D and 0xDE00.
  EXPECT_EQ(to_wide("\xf0\x9f\x98\x80").value(), std::wstring(L"\xd83d\xde00"));
}

TEST(Win32Text, InvalidUtf8IsRefusedWithTheSystemText) {
  // No character starts with 0xff, and 0xc3 lacks its second byte.
  for (const std::string bad : {"\xff", "a\xc3", "\xed\xa0\x80" /* encoded surrogate */, "\xc0\xaf" /* overlong */}) {
    auto wide = to_wide(bad);
    ASSERT_FALSE(wide) << bad;
    EXPECT_EQ(wide.error(), system_error_text(ERROR_NO_UNICODE_TRANSLATION));
  }
}

TEST(Win32Text, UnpairedSurrogateIsNotUtf8) {
  EXPECT_EQ(to_utf8(std::wstring(L"a\xd800")), std::nullopt);
  EXPECT_EQ(to_utf8(std::wstring(L"\xdc00z")), std::nullopt);
  // The lone surrogate becomes U+FFFD, which is three bytes in UTF-8.
  EXPECT_EQ(to_utf8_lossy(std::wstring(L"a\xd800")), "a\xef\xbf\xbd");
}

TEST(Win32Text, SystemTextsAreTrimmedAndDistinct) {
  const std::string not_found = system_error_text(ERROR_FILE_NOT_FOUND);
  const std::string denied = system_error_text(ERROR_ACCESS_DENIED);
  for (const std::string& text : {not_found, denied}) {
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_NE(text.back(), ' ');
  }
  EXPECT_NE(not_found, denied);
}

TEST(Win32Text, CodeWithoutSystemTextIsNamed) {
  // Bit 29 marks codes that applications define, so Windows has no text for this one and the
  // number appears in decimal and hexadecimal.
  EXPECT_EQ(system_error_text(0x2000ABCD), "Windows error 536914893 (0x2000ABCD)");
}

TEST(Win32Text, LastErrorText) {
  ::SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_EQ(last_error_text(), system_error_text(ERROR_ACCESS_DENIED));
}

TEST(Win32Text, UniqueHandleClosesOnce) {
  HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  {
    UniqueHandle owner(event);
    UniqueHandle moved(std::move(owner));
    EXPECT_FALSE(owner.valid());  // NOLINT(bugprone-use-after-move): moved-from state is part of the contract
    EXPECT_EQ(moved.get(), event);
  }
  DWORD flags = 0;
  // GetHandleInformation fails on a closed handle, which shows that the end of the block closed
  // it.
  EXPECT_FALSE(::GetHandleInformation(event, &flags));
}

}  // namespace
}  // namespace md::win32
