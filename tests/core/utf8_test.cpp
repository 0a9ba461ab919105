#include "core/text/utf8.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/case_name.hpp"

namespace md {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view kFffd = "\xEF\xBF\xBD";

std::string repeat_fffd(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += kFffd;
  return out;
}

struct ValidityCase {
  const char* name;
  std::string_view bytes;
  bool valid;
};

void PrintTo(const ValidityCase& c, std::ostream* out) { *out << c.name; }

class Utf8Validity : public testing::TestWithParam<ValidityCase> {};

TEST_P(Utf8Validity, IsValid) { EXPECT_EQ(utf8::is_valid(GetParam().bytes), GetParam().valid); }

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Validity,
    testing::Values(
        ValidityCase{"empty", ""sv, true}, ValidityCase{"ascii_with_nul", "a\0b"sv, true},
        ValidityCase{"two_bytes", "\xC2\xA9"sv, true}, ValidityCase{"chinese", "中文"sv, true},
        ValidityCase{"four_bytes", "\xF0\x9F\x98\x80"sv, true},
        ValidityCase{"last_code_point", "\xF4\x8F\xBF\xBF"sv, true},
        ValidityCase{"last_before_surrogates", "\xED\x9F\xBF"sv, true},
        ValidityCase{"first_after_surrogates", "\xEE\x80\x80"sv, true},
        ValidityCase{"overlong_slash_2", "\xC0\xAF"sv, false}, ValidityCase{"overlong_c1", "\xC1\xBF"sv, false},
        ValidityCase{"overlong_3", "\xE0\x80\xAF"sv, false}, ValidityCase{"overlong_3_max", "\xE0\x9F\xBF"sv, false},
        ValidityCase{"overlong_4", "\xF0\x8F\xBF\xBF"sv, false},
        ValidityCase{"high_surrogate", "\xED\xA0\x80"sv, false}, ValidityCase{"low_surrogate", "\xED\xBF\xBF"sv, false},
        ValidityCase{"past_max", "\xF4\x90\x80\x80"sv, false}, ValidityCase{"lead_f5", "\xF5\x80\x80\x80"sv, false},
        ValidityCase{"lone_continuation", "a\x80"sv, false}, ValidityCase{"byte_ff", "\xFF"sv, false},
        ValidityCase{"truncated_2_at_end", "a\xC2"sv, false}, ValidityCase{"truncated_3_at_end", "\xE4\xB8"sv, false},
        ValidityCase{"truncated_4_at_end", "\xF0\x9F\x98"sv, false},
        ValidityCase{"truncated_before_ascii", "\xE4\xB8x"sv, false}),
    test::CaseName());

struct LossyCase {
  const char* name;
  std::string_view bytes;
  std::string expected;
};

void PrintTo(const LossyCase& c, std::ostream* out) { *out << c.name; }

class Utf8Lossy : public testing::TestWithParam<LossyCase> {};

TEST_P(Utf8Lossy, OneReplacementPerMaximalInvalidPrefix) {
  const std::string out = utf8::decode_lossy(GetParam().bytes);
  EXPECT_EQ(out, GetParam().expected);
  EXPECT_TRUE(utf8::is_valid(out));
}

INSTANTIATE_TEST_SUITE_P(Cases, Utf8Lossy,
                         testing::Values(LossyCase{"valid_unchanged", "a中\xF0\x9F\x98\x80z"sv, "a中\xF0\x9F\x98\x80z"},
                                         LossyCase{"truncated_4_then_ascii", "\xF0\x9F\x98z"sv, repeat_fffd(1) + "z"},
                                         LossyCase{"truncated_at_end", "ab\xE4\xB8"sv, "ab" + repeat_fffd(1)},
                                         LossyCase{"overlong_2", "\xC0\xAF"sv, repeat_fffd(2)},
                                         LossyCase{"overlong_3", "\xE0\x80\xAF"sv, repeat_fffd(3)},
                                         LossyCase{"surrogate", "\xED\xA0\x80"sv, repeat_fffd(3)},
                                         LossyCase{"past_max", "\xF4\x90\x80\x80"sv, repeat_fffd(4)},
                                         LossyCase{"lone_continuations", "\x80\x80"sv, repeat_fffd(2)},
                                         LossyCase{"bad_second_byte_kept", "\xE4\x41"sv, repeat_fffd(1) + "A"},
                                         LossyCase{"three_of_four_then_lead", "\xF0\x9F\x98\xE4\xB8\xAD"sv,
                                                   repeat_fffd(1) + "中"},
                                         LossyCase{"nul_kept", "a\0b"sv, std::string("a\0b", 3)}),
                         test::CaseName());

struct TrimCase {
  const char* name;
  std::string_view text;
  std::string_view expected;
};

void PrintTo(const TrimCase& c, std::ostream* out) { *out << c.name; }

class Utf8Trim : public testing::TestWithParam<TrimCase> {};

TEST_P(Utf8Trim, RemovesUnicodeWhiteSpaceAtBothEnds) { EXPECT_EQ(utf8::trim(GetParam().text), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Cases, Utf8Trim,
                         testing::Values(TrimCase{"empty", ""sv, ""sv}, TrimCase{"only_space", " \t\r\n\v\f"sv, ""sv},
                                         TrimCase{"ascii", "  a b  "sv, "a b"sv},
                                         TrimCase{"ideographic_space",
                                                  "\xE3\x80\x80"
                                                  "中文"
                                                  "\xE3\x80\x80"sv,
                                                  "中文"sv},
                                         TrimCase{"nbsp_and_nel", "\xC2\xA0x\xC2\x85"sv, "x"sv},
                                         TrimCase{"line_separator", "\xE2\x80\xA8x\xE2\x80\xA9"sv, "x"sv},
                                         TrimCase{"narrow_nbsp_and_em_space", "\xE2\x80\xAFx\xE2\x80\x83"sv, "x"sv},
                                         TrimCase{"zero_width_space_is_not_white", "\xE2\x80\x8Bx"sv,
                                                  "\xE2\x80\x8Bx"sv},
                                         TrimCase{"byte_order_mark_is_not_white", "\xEF\xBB\xBFx"sv, "\xEF\xBB\xBFx"sv},
                                         TrimCase{"inner_space_kept",
                                                  "\xE3\x80\x80"
                                                  "a"
                                                  "\xE3\x80\x80"
                                                  "b"sv,
                                                  "a\xE3\x80\x80"
                                                  "b"sv},
                                         TrimCase{"multibyte_last", " 中"sv, "中"sv}),
                         test::CaseName());

TEST(Utf8, NextCodePointDecodesEveryLength) {
  const std::string_view text = "a\xC2\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80";
  std::size_t pos = 0;
  EXPECT_EQ(utf8::next_code_point(text, pos), U'a');
  EXPECT_EQ(utf8::next_code_point(text, pos), U'\u00A9');
  EXPECT_EQ(utf8::next_code_point(text, pos), U'\u4E2D');
  EXPECT_EQ(utf8::next_code_point(text, pos), U'\U0001F600');
  EXPECT_EQ(pos, text.size());
}

TEST(Utf8, Utf16LengthCountsWindowsCharacters) {
  EXPECT_EQ(utf8::utf16_length(""), 0U);
  EXPECT_EQ(utf8::utf16_length("abc"), 3U);
  EXPECT_EQ(utf8::utf16_length("\xC3\xA9\xE4\xB8\xAD"), 2U);  // U+00E9, U+4E2D: one unit each
  EXPECT_EQ(utf8::utf16_length("a\xF0\x9F\x98\x80"), 3U);     // U+1F600 takes a surrogate pair
}

}  // namespace
}  // namespace md
