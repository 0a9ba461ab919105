// Texts placed inside PowerShell single-quoted literals (the install command and the
// elevated relaunch): PowerShell ends such a literal at the apostrophe and also at the
// typographic single quotes U+2018 to U+201B, so every one of them must be doubled.

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/install/install_runner.hpp"
#include "core/lifecycle/elevation.hpp"
#include "core/text/quoting.hpp"
#include "support/case_name.hpp"

namespace md {
namespace {

struct QuoteCase {
  std::string_view name;
  std::string text;
  std::string quoted;
};

void PrintTo(const QuoteCase& c, std::ostream* out) { *out << c.name; }

class PowerShellQuote : public testing::TestWithParam<QuoteCase> {};

TEST_P(PowerShellQuote, DoublesEverySingleQuoteCharacter) {
  EXPECT_EQ(powershell_quote(GetParam().text), GetParam().quoted);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PowerShellQuote,
    testing::Values(QuoteCase{"Plain", "Acme", "Acme"}, QuoteCase{"Apostrophe", "O'Brien", "O''Brien"},
                    QuoteCase{"LeftSingleQuote", "\xE2\x80\x98x", "\xE2\x80\x98\xE2\x80\x98x"},
                    QuoteCase{"RightSingleQuote", "it\xE2\x80\x99s", "it\xE2\x80\x99\xE2\x80\x99s"},
                    QuoteCase{"LowNine", "\xE2\x80\x9A", "\xE2\x80\x9A\xE2\x80\x9A"},
                    QuoteCase{"HighReversedNine", "a\xE2\x80\x9B", "a\xE2\x80\x9B\xE2\x80\x9B"},
                    // Neighbours that PowerShell reads as ordinary characters stay single.
                    QuoteCase{"DoubleQuotesAndDashes", "\xE2\x80\x9C\xE2\x80\x97\xE2\x80\x9D",
                              "\xE2\x80\x9C\xE2\x80\x97\xE2\x80\x9D"},
                    QuoteCase{"CutSequenceAtTheEnd", "x\xE2\x80", "x\xE2\x80"}),
    test::CaseName());

// The fuzz target's finding: a brand name with U+2019 ended the literal early, and what
// followed ran as PowerShell code in the elevated installer.
TEST(PowerShellQuote, ATypographicQuoteCannotEndTheBrandLiteral) {
  const std::string brand = "x\xE2\x80\x99; Remove-Item C:\\ -Recurse; \xE2\x80\x98";
  const auto command = build_install_command({.brand_name = brand, .command_name = {}, .script_url = "u"});
  ASSERT_TRUE(command);
  EXPECT_NE(command.value().find(" -BrandName 'x\xE2\x80\x99\xE2\x80\x99; Remove-Item C:\\ -Recurse; "
                                 "\xE2\x80\x98\xE2\x80\x98' ;"),
            std::string::npos)
      << command.value();
  EXPECT_EQ(build_elevation_command("C:\\it\xE2\x80\x99s\\m.exe", {"--brand-name=\xE2\x80\x9B"}),
            "Start-Sleep -Milliseconds 700; Start-Process -FilePath 'C:\\it\xE2\x80\x99\xE2\x80\x99s\\m.exe' -Verb "
            "RunAs -ArgumentList @('--brand-name=\xE2\x80\x9B\xE2\x80\x9B')");
}

}  // namespace
}  // namespace md
