// The program's protocol input in shapes a fuzzer's length limit never reaches: lines
// nested hundreds of thousands of levels deep and lines of many megabytes. Each one is
// answered or reported as a bad line, and the program goes on.

#include <chrono>
#include <string>
#include <string_view>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "posix/temp_dir.hpp"
#include "program_posix/headless_process.hpp"

#include "support/case_name.hpp"

namespace md::test {
namespace {

using namespace std::chrono_literals;

// Far above the 256 levels named in the report, so the deep cases cannot pass by staying under the
// limit.
constexpr std::size_t kLevels = 500000;
constexpr std::string_view kDeepReport = "[morrowdesk] ignored input line: nested deeper than 256 levels";

std::string deep_array() { return std::string(kLevels, '[') + std::string(kLevels, ']'); }

// Nests one member per level around the number 1; two levels would give {"a":{"a":1}}.
std::string deep_object() {
  std::string out;
  for (std::size_t i = 0; i < kLevels; ++i) out += R"({"a":)";
  out += "1";
  out.append(kLevels, '}');
  return out;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class HeadlessLimits : public testing::Test {
 protected:
  TempDir dir;
  // Must stay below dir: members are built in order and this one takes its path from it.
  HeadlessSandbox sandbox{dir.path()};
};

struct DeepCase {
  std::string_view name;
  std::string line;
};

// Keeps googletest from printing the line itself, which can be megabytes long, when a case fails.
void PrintTo(const DeepCase& c, std::ostream* out) { *out << c.name; }

class HeadlessDeepLines : public HeadlessLimits, public testing::WithParamInterface<DeepCase> {};

// Without the depth check the parsed value overflowed the stack when the invoke's
// arguments were copied, and the program died.
TEST_P(HeadlessDeepLines, AreReportedAndTheNextLineIsAnswered) {
  HeadlessProcess program = HeadlessProcess::installer(sandbox);
  ASSERT_TRUE(program.wait_for(is_type("ready"))) << program.transcript();
  program.send_line(GetParam().line);
  // The answer to this second line shows that the deep one neither ended the program nor blocked
  // its input. Its id, 1, differs from the 7 inside the deep invokes, so the two cannot be
  // confused.
  const auto result = program.invoke(1, "get_initial_state");
  ASSERT_TRUE(result) << program.stderr_text().substr(0, 2000);
  EXPECT_EQ(result->value("ok", false), true);
  EXPECT_TRUE(program.wait_for_stderr(kDeepReport)) << program.stderr_text().substr(0, 2000);
  // One bad line must give one report, not one for each level beyond the limit.
  EXPECT_EQ(count(program.stderr_text(), kDeepReport), 1U);
}

// OpenBrackets is never closed, yet the depth report is still expected for it; the last two cases
// put the nesting inside an otherwise well-formed invoke.
INSTANTIATE_TEST_SUITE_P(
    Lines, HeadlessDeepLines,
    testing::Values(DeepCase{"OpenBrackets", std::string(kLevels, '[')}, DeepCase{"ClosedArrays", deep_array()},
                    DeepCase{
                        "ArgumentsOfAnInvoke",
                        R"({"type":"invoke","id":7,"cmd":"write_log","args":{"msg":"x","deep":)" + deep_array() + "}}"},
                    DeepCase{"ObjectsInAnInvoke",
                             R"({"type":"invoke","id":7,"cmd":"get_initial_state","args":)" + deep_object() + "}"}),
    test::CaseName());

TEST_F(HeadlessLimits, ALineOfTwentyMegabytesIsAnsweredAndAnotherReported) {
  HeadlessProcess program = HeadlessProcess::installer(sandbox);
  ASSERT_TRUE(program.wait_for(is_type("ready"))) << program.transcript();
  // 20 shifted left by 20 bits is 20 * 1048576 = 20971520 bytes, all in one string value, so size
  // is tested without depth.
  const std::string message(20U << 20U, 'm');
  program.send_invoke(1, "write_log", Json{{"msg", message}});
  const auto written = program.wait_for_result(1, 60s);
  ASSERT_TRUE(written) << program.stderr_text().substr(0, 2000);
  EXPECT_EQ(written->value("ok", false), true);

  // A second brace straight after the first is already a syntax error, yet the depth report is
  // what the test expects, so the depth limit has to win over the parse error.
  program.send_line(std::string(20U << 20U, '{') + "not json");
  const auto after = program.invoke(2, "get_initial_state");
  ASSERT_TRUE(after) << program.stderr_text().substr(0, 2000);
  EXPECT_EQ(after->value("ok", false), true);
  EXPECT_TRUE(program.wait_for_stderr(kDeepReport, 60s)) << program.stderr_text().substr(0, 2000);

  program.send_line(std::string(20U << 20U, 'x'));
  const auto last = program.invoke(3, "get_initial_state");
  ASSERT_TRUE(last);
  // Matches just the start of the report: the first four x's are enough, however much of the line
  // it quotes.
  EXPECT_TRUE(program.wait_for_stderr("[morrowdesk] ignored input line: not valid JSON: xxxx", 60s));
  program.close_input();
  EXPECT_EQ(program.wait_exit(60s), 0);
}

}  // namespace
}  // namespace md::test
