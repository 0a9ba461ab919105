// Protocol lines of shapes a fuzzer's length limit never reaches: nesting hundreds of
// thousands of levels deep and lines of many megabytes. The shells check the depth before
// they parse, because copying or writing a deeply nested value recurses once per level.

#include "core/util/json_limits.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/util/json.hpp"
#include "support/case_name.hpp"
#include "support/test_app.hpp"

namespace md {
namespace {

std::string nested(std::size_t levels, std::string_view inner = "") {
  return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

struct DepthCase {
  std::string_view name;
  std::string text;
  std::size_t depth;  // json_nesting_depth(text, 10)
};

void PrintTo(const DepthCase& c, std::ostream* out) { *out << c.name; }

class JsonNestingDepth : public testing::TestWithParam<DepthCase> {};

TEST_P(JsonNestingDepth, CountsArraysAndObjectsOutsideStrings) {
  EXPECT_EQ(json_nesting_depth(GetParam().text, 10), GetParam().depth);
}

INSTANTIATE_TEST_SUITE_P(Texts, JsonNestingDepth,
                         testing::Values(DepthCase{"Scalar", "42", 0}, DepthCase{"Empty", "", 0},
                                         DepthCase{"Object", R"({"a":1})", 1},
                                         DepthCase{"Mixed", R"({"a":[{"b":[]}],"c":{}})", 4},
                                         DepthCase{"Siblings", "[[],[],[[]]]", 3},
                                         DepthCase{"AtTheLimit", nested(10), 10}, DepthCase{"OnePast", nested(11), 11},
                                         DepthCase{"FarPastStopsCounting", nested(500000), 11},
                                         DepthCase{"BracketsInStrings", R"(["[[[[[[[[[[[[", "{{{{{{{{{{{{"])", 1},
                                         DepthCase{"EscapedQuoteKeepsTheString", R"(["\"[[[[[[[[[[[[[[", 1])", 1},
                                         DepthCase{"EscapedBackslashEndsTheString", R"(["\\", [[1]]])", 3},
                                         DepthCase{"UnbalancedClosers", "]]]}}}[", 1}),
                         test::CaseName());

// 500,000 "[" in a row, closed or not, and in the arguments of an invoke: refused before
// the parser, whose value would overflow the stack when it is copied.
TEST(JsonNestingLimit, HalfAMillionLevelsAreRefusedBeforeParsing) {
  const std::string open(500000, '[');
  EXPECT_GT(json_nesting_depth(open, kMaxJsonDepth), kMaxJsonDepth);
  EXPECT_GT(json_nesting_depth(nested(500000), kMaxJsonDepth), kMaxJsonDepth);
  const std::string invoke =
      R"({"type":"invoke","id":1,"cmd":"write_log","args":{"msg":"x","deep":)" + nested(500000) + "}}";
  EXPECT_GT(json_nesting_depth(invoke, kMaxJsonDepth), kMaxJsonDepth);
  // Every message of the program nests far less deeply.
  EXPECT_LE(json_nesting_depth(R"({"type":"invoke","id":1,"cmd":"x","args":{"a":[[{"b":[]}]]}})", kMaxJsonDepth),
            kMaxJsonDepth);
}

// A value at the limit goes through the whole command path: parsed, copied into the
// command's task and answered.
TEST(JsonNestingLimit, ArgumentsAtTheLimitAreAnswered) {
  const std::string args_text = R"({"msg":"x","deep":)" + nested(kMaxJsonDepth - 1) + "}";
  ASSERT_EQ(json_nesting_depth(args_text, kMaxJsonDepth), kMaxJsonDepth);
  test::TestApp t;
  const CommandResult result = t.invoke("write_log", Json::parse(args_text));
  EXPECT_TRUE(result.ok) << result.error;
}

// A line of 20 MB: the depth check is one pass over it, and the command gets the text.
TEST(JsonNestingLimit, ALineOfTwentyMegabytesIsAnswered) {
  const std::string message(20U << 20U, 'a');
  const std::string line = R"({"type":"invoke","id":1,"cmd":"write_log","args":{"msg":")" + message + "\"}}";
  ASSERT_LE(json_nesting_depth(line, kMaxJsonDepth), kMaxJsonDepth);
  const Json parsed = Json::parse(line);
  test::TestApp t;
  t.app.install_log.open();
  const CommandResult result = t.invoke("write_log", parsed.at("args"));
  EXPECT_TRUE(result.ok) << result.error;
  const auto log = t.files.read_all(t.app.install_log.path());
  ASSERT_TRUE(log);
  EXPECT_NE(log->find(message), std::string::npos);
}

}  // namespace
}  // namespace md
