// The small text helpers every protocol parser shares: letter case and decimal numbers.
#include <cstdint>
#include <optional>
#include <ostream>
#include <string_view>

#include <gtest/gtest.h>

#include "core/text/ascii.hpp"

namespace md {
namespace {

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

}  // namespace
}  // namespace md
