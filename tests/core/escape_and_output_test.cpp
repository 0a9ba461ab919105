/*
 * Checks the path of installer output from raw chunks to the page and the log file.
 * OutputLineSplitter cuts chunks into lines, trims them, repairs invalid UTF-8 and drops blank and
 * noise lines; strip_escape_sequences removes terminal control sequences. emit_log_line sends one
 * cleaned line to the page and to the install log, and emit_step reports progress as an event. A
 * splitter needs finish() after the last feed(), or text without a line ending would not come out.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/install/log_lines.hpp"
#include "core/install/output_reader.hpp"
#include "support/test_app.hpp"

namespace md {
namespace {

struct EscapeCase {
  const char* name;
  std::string in;
  std::string out;
};

void PrintTo(const EscapeCase& c, std::ostream* out) { *out << c.name; }

class EscapeRemoval : public testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeRemoval, RemovesExactlyTheSequence) { EXPECT_EQ(strip_escape_sequences(GetParam().in), GetParam().out); }

// A sequence that never ends takes the rest of the text with it, as does a non-ASCII character
// straight after ESC. After a charset designation only one whole character goes, even when it is
// two bytes long. BEL is removed where it closes an OSC sequence but kept when it stands alone.
// The two_char_sequence literal is split because a hex escape swallows every hex digit that
// follows, so "\x1b7b" would be read as one number.
INSTANTIATE_TEST_SUITE_P(Cases, EscapeRemoval,
                         testing::Values(EscapeCase{"plain", "no escapes here", "no escapes here"},
                                         EscapeCase{"colour_around_word", "\x1b[32mgreen\x1b[0m done", "green done"},
                                         EscapeCase{"csi_with_params", "a\x1b[1;31;40mb", "ab"},
                                         EscapeCase{"csi_unterminated_drops_rest", "keep\x1b[12;34", "keep"},
                                         EscapeCase{"esc_last", "end\x1b", "end"},
                                         EscapeCase{"charset_designation", "x\x1b(By", "xy"},
                                         EscapeCase{"charset_designation_multibyte", "x\x1b)\xc3\xa9y", "xy"},
                                         EscapeCase{"osc_with_bel", "\x1b]0;title\x07text", "text"},
                                         EscapeCase{"osc_with_st", "\x1b]0;title\x1b\\text", "text"},
                                         EscapeCase{"osc_unterminated", "a\x1b]0;title", "a"},
                                         EscapeCase{"two_char_sequence",
                                                    "a\x1b"
                                                    "7b\x1b"
                                                    "8c",
                                                    "abc"},
                                         EscapeCase{"non_ascii_after_esc_drops_rest", "a\x1b\xc3\xa9zz", "a"},
                                         EscapeCase{"only_sequences", "\x1b[2K\x1b[0m", ""},
                                         EscapeCase{"other_controls_kept", "tab\there\x07", "tab\there\x07"}),
                         [](const testing::TestParamInfo<EscapeCase>& param) { return std::string(param.param.name); });

std::vector<std::string> split(const std::vector<std::string>& chunks) {
  std::vector<std::string> lines;
  // Each line is copied into a string, so the result does not depend on how long the view stays
  // valid.
  OutputLineSplitter splitter([&](std::string_view line) { lines.emplace_back(line); });
  for (const auto& chunk : chunks) splitter.feed(chunk);
  splitter.finish();
  return lines;
}

TEST(OutputLines, CarriageReturnsAndLineFeedsEndLines) {
  // The pair \r\n leaves no extra entry between "one" and "two", and "four", which has no line
  // ending, comes out through finish().
  EXPECT_EQ(split({"one\r\ntwo\rthree\nfour"}), (std::vector<std::string>{"one", "two", "three", "four"}));
}

TEST(OutputLines, ProgressRedrawsGiveOneLinePerPercentage) {
  // A bare \r ends a line, so a progress bar that redraws itself in place yields each state
  // separately instead of one long line.
  EXPECT_EQ(split({"Downloading 45%\rDownloading 46%\r"}),
            (std::vector<std::string>{"Downloading 45%", "Downloading 46%"}));
}

TEST(OutputLines, NoiseLinesAreDroppedUnlessTheyCarryAPercentage) {
  // "#### 50%" survives because of its percentage while "####" goes. Case matters too: the padded
  // "OOO" is noise, "ooo" is text.
  EXPECT_EQ(split({"====\n---- ----\n  OOO  \n#### 50%\n####\nooo\n"}), (std::vector<std::string>{"#### 50%", "ooo"}));
}

TEST(OutputLines, LinesAreTrimmedAndBlankOnesDropped) {
  // U+3000 is the ideographic space, three bytes in UTF-8, so trimming has to know more than ASCII
  // blanks.
  EXPECT_EQ(split({"  padded \t\n \n\u3000wide\u3000\n"}), (std::vector<std::string>{"padded", "wide"}));
}

TEST(OutputLines, InvalidUtf8IsReplaced) {
  // The byte 0xff never occurs in valid UTF-8; it becomes U+FFFD, whose bytes are ef bf bd, and
  // the text around it stays.
  EXPECT_EQ(split({"bad \xff byte\n"}), (std::vector<std::string>{"bad \xef\xbf\xbd byte"}));
}

TEST(OutputLines, ChunkBoundariesDoNotMatter) {
  const std::string text = "first line\r\nsecond \xe4\xb8\xad line\rthird";
  std::vector<std::string> bytes;
  // Feeding single bytes cuts both the \r\n pair and the three-byte character apart. Repairing
  // each chunk on its own would turn that character into replacement marks.
  for (const char c : text) bytes.emplace_back(1, c);
  EXPECT_EQ(split(bytes), split({text}));
  // Pins the actual lines, since the comparison above would also pass if both ways were wrong
  // alike.
  EXPECT_EQ(split({text}), (std::vector<std::string>{"first line", "second \xe4\xb8\xad line", "third"}));
}

TEST(OutputLines, IsNoiseLineTable) {
  EXPECT_TRUE(is_noise_line("===="));
  EXPECT_TRUE(is_noise_line("-- --"));
  EXPECT_TRUE(is_noise_line("O#O"));
  EXPECT_FALSE(is_noise_line("o"));
  EXPECT_FALSE(is_noise_line("## 100%"));
  // One character outside the noise set, here ">", is enough to keep a line.
  EXPECT_FALSE(is_noise_line("=>"));
}

TEST(EmitLogLine, GoesToThePageAndTheFileWithoutEscapes) {
  test::TestApp t({.args = {}, .temp_dir = "/tmp-test"});
  // Opened before the line is emitted, because the test reads the file back afterwards.
  t.app.install_log.open();
  emit_log_line(t.app, "\x1b[1mbold\x1b[0m");
  const auto events = t.shell.events_named("install-log");
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].payload, "bold");
  const auto file = t.files.read_all(t.app.install_log.path());
  ASSERT_TRUE(file);
  // Matches only the end of the line, so the bracketed prefix before the text is not pinned.
  EXPECT_NE(file->find("] bold\n"), std::string::npos);
}

TEST(EmitLogLine, OnlyEscapeSequencesGiveAnEmptyLine) {
  test::TestApp t;
  std::vector<std::string> lines;
  OutputLineSplitter splitter([&](std::string_view line) { emit_log_line(t.app, line); });
  // To the splitter this line is not blank, as it still holds the escape sequence. Stripping
  // happens later, in emit_log_line, so one event with empty text reaches the page.
  splitter.feed("\x1b[2K\n");
  splitter.finish();
  const auto events = t.shell.events_named("install-log");
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].payload, "");
}

TEST(EmitStep, CarriesStepTotalAndLabel) {
  test::TestApp t;
  emit_step(t.app, 6, 6, "Starting server");
  const auto events = t.shell.events_named("install-step");
  ASSERT_EQ(events.size(), 1U);
  // Comparing the dumped text also fixes the order of the keys, not just their values.
  EXPECT_EQ(events[0].payload.dump(), R"({"step":6,"total":6,"label":"Starting server"})");
}

}  // namespace
}  // namespace md
