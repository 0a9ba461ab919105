// The small text helpers every protocol parser shares (letter case, decimal numbers) and
// the diagnostic line.
#include <cstdint>
#include <optional>
#include <ostream>
#include <string_view>

#include <gtest/gtest.h>

#include "core/text/ascii.hpp"
#include "core/text/decimal.hpp"
#include "core/util/diagnostics.hpp"

namespace md {
namespace {

// The letters A to Z change in scheme, host and path alike; the punctuation between them stays.
TEST(AsciiCase, OnlyTheLatinLettersFold) {
  EXPECT_EQ(ascii::to_lower("HTTPS://Example.INVALID/Path"), "https://example.invalid/path");
  // Bytes of UTF-8 text and every other character pass unchanged, in any locale.
  EXPECT_EQ(ascii::to_lower("ÄÖÜ \xC9 İ @[`{"), "ÄÖÜ \xC9 İ @[`{");
}

struct IgnoringCaseCase {
  std::string_view a;
  std::string_view b;
  bool equal;
  bool starts;  // a starts with b
};

// Shows both texts in quotes, so that an empty one can be seen in a failure message.
void PrintTo(const IgnoringCaseCase& c, std::ostream* out) { *out << '"' << c.a << "\" vs \"" << c.b << '"'; }

class AsciiIgnoringCase : public testing::TestWithParam<IgnoringCaseCase> {};

TEST_P(AsciiIgnoringCase, ComparesAndFindsPrefixes) {
  EXPECT_EQ(ascii::equals_ignoring_case(GetParam().a, GetParam().b), GetParam().equal);
  EXPECT_EQ(ascii::starts_with_ignoring_case(GetParam().a, GetParam().b), GetParam().starts);
}

INSTANTIATE_TEST_SUITE_P(Cases, AsciiIgnoringCase,
                         testing::Values(IgnoringCaseCase{"DIRECT", "direct", true, true},
                                         IgnoringCaseCase{"Location: /x", "location:", false, true},
                                         IgnoringCaseCase{"HTTP://", "https://", false, false},
                                         IgnoringCaseCase{"http", "http://", false, false},
                                         IgnoringCaseCase{"", "", true, true},
                                         // '@' and '`' sit just beside the letters; they are no letters.
                                         IgnoringCaseCase{"@", "`", false, false},
                                         IgnoringCaseCase{"\xC9", "\xE9", false, false}));

// No value means that the text is refused, which is not the same as the number 0.
struct DecimalCase {
  std::string_view text;
  std::optional<std::uint16_t> port;   // as a 16-bit number
  std::optional<std::uint32_t> dword;  // as a 32-bit number
};

void PrintTo(const DecimalCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

class Decimals : public testing::TestWithParam<DecimalCase> {};

// The same text goes through both widths, so a row can pass as 32 bits and be refused as 16.
TEST_P(Decimals, WholeTextOfDigitsWithinTheType) {
  EXPECT_EQ(parse_decimal<std::uint16_t>(GetParam().text), GetParam().port);
  EXPECT_EQ(parse_decimal<std::uint32_t>(GetParam().text), GetParam().dword);
}

// 65535 and 4294967295 are the largest values of the two types, and one more is refused instead of
// wrapping round to 0. Leading zeros are allowed and do not mean octal: "007070" is 7070. A sign,
// a blank on either side, a hexadecimal prefix or a fraction refuses the whole text; the digits
// before it are not used.
INSTANTIATE_TEST_SUITE_P(
    Cases, Decimals,
    testing::Values(DecimalCase{"0", 0, 0U}, DecimalCase{"7070", 7070, 7070U}, DecimalCase{"007070", 7070, 7070U},
                    DecimalCase{"65535", 65535, 65535U}, DecimalCase{"65536", std::nullopt, 65536U},
                    DecimalCase{"4294967295", std::nullopt, 4294967295U},
                    DecimalCase{"4294967296", std::nullopt, std::nullopt},
                    DecimalCase{"99999999999999999999999", std::nullopt, std::nullopt},
                    DecimalCase{"", std::nullopt, std::nullopt}, DecimalCase{"+1", std::nullopt, std::nullopt},
                    DecimalCase{"-1", std::nullopt, std::nullopt}, DecimalCase{" 1", std::nullopt, std::nullopt},
                    DecimalCase{"1 ", std::nullopt, std::nullopt}, DecimalCase{"0x10", std::nullopt, std::nullopt},
                    DecimalCase{"1.5", std::nullopt, std::nullopt},
                    DecimalCase{"\xD9\xA1", std::nullopt, std::nullopt}));  // ARABIC-INDIC DIGIT ONE

// The prefix ends with a blank, which stays even when the message is empty.
TEST(DiagnosticLine, CarriesTheProgramsPrefix) {
  EXPECT_EQ(diagnostic_line("install log: /tmp/x.log"), "[morrowdesk] install log: /tmp/x.log");
  EXPECT_EQ(diagnostic_line(""), "[morrowdesk] ");
}

}  // namespace
}  // namespace md
