// The command line as wmain receives it, in UTF-8 for the rest of the program.
#include "program/wide_arguments.hpp"

#include <gtest/gtest.h>

namespace md::program {
namespace {

// Six entries go in and five come out, in order. The empty argument keeps its place and the outer
// spaces of another are not trimmed, as either change would alter what the user passed.
TEST(WideArguments, LeavesOutTheProgramAndKeepsEveryArgumentAsItIs) {
  const wchar_t* argv[] = {L"C:\\Program Files\\Morrowdesk\\morrowdesk-installer.exe",
                           L"--brand-name=Caf\u00e9 \u4e2d\u6587 \U0001F600",
                           L"",
                           L"--script-url=https://example.test/install.ps1?a=1&b='2'",
                           L"  spaced  ",
                           L"--start-install"};
  const auto args = arguments_from_wide(6, argv);
  ASSERT_TRUE(args.ok()) << args.error();
  // U+1F600 is a surrogate pair in Windows' 16-bit wchar_t and must come out as the single
  // four-byte sequence F0 9F 98 80, not as two three-byte ones.
  EXPECT_EQ(args.value(),
            (std::vector<std::string>{"--brand-name=Caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80", "",
                                      "--script-url=https://example.test/install.ps1?a=1&b='2'", "  spaced  ",
                                      "--start-install"}));
}

TEST(WideArguments, NoArgumentsIsAnEmptyList) {
  const wchar_t* argv[] = {L"morrowdesk-installer.exe"};
  const auto args = arguments_from_wide(1, argv);
  ASSERT_TRUE(args.ok());
  EXPECT_TRUE(args.value().empty());
  // With a count of zero there is not even a program name to skip, so the null array must not be
  // read.
  EXPECT_TRUE(arguments_from_wide(0, nullptr).value().empty());
}

TEST(WideArguments, AnUnpairedSurrogateRefusesTheCommandLineNamingTheArgument) {
  // A high surrogate followed by the terminator instead of its low half.
  const wchar_t lone_high[] = {L'-', L'-', L'x', static_cast<wchar_t>(0xD83D), 0};
  // A low surrogate with no high half before it.
  const wchar_t lone_low[] = {static_cast<wchar_t>(0xDE00), L'a', 0};
  const wchar_t* first[] = {L"exe", L"--ok", lone_high};
  const auto refused = arguments_from_wide(3, first);
  ASSERT_FALSE(refused.ok());
  // The number is the index in argv, with the program as 0: "--ok" is 1 and the broken text is 2.
  // The valid argument before it does not save the command line.
  EXPECT_NE(refused.error().find("argument 2"), std::string::npos) << refused.error();
  const wchar_t* second[] = {L"exe", lone_low};
  EXPECT_FALSE(arguments_from_wide(2, second).ok());
}

}  // namespace
}  // namespace md::program
