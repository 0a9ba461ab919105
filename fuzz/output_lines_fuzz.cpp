// Any bytes as a script's output: the line splitter (every CR and every LF ends a line),
// the UTF-8 repair, the trimming and noise rules, the escape-sequence filter and the
// emission of each line as an install-log event, through read_script_output as the
// install runner uses it.
//
// Properties:
//  - every line that goes in (the text between two line ends) comes out once, in order,
//    unless it is blank or noise, however the bytes are cut into reads;
//  - a line that comes out is valid UTF-8 without CR, LF or blanks at either end;
//  - the filter leaves a text without ESC unchanged, and leaves no ESC, no new bytes and
//    valid UTF-8 in any text;
//  - the page gets one install-log event per surviving line: the line filtered.
//
// Input: the first byte gives the size of the reads (1 to 256 bytes), the rest is the
// output.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"

#include "core/install/log_lines.hpp"
#include "core/install/output_reader.hpp"
#include "core/text/utf8.hpp"

namespace {

using md::fuzz::check;

// A pipe that hands out the output in reads of a fixed size.
class ChunkedPipe final : public md::PipeReader {
 public:
  ChunkedPipe(std::string_view bytes, std::size_t chunk) : bytes_(bytes), chunk_(chunk) {}
  md::Result<std::size_t> read(char* buffer, std::size_t size) override {
    const std::size_t n = std::min({size, chunk_, bytes_.size()});
    std::copy_n(bytes_.data(), n, buffer);
    bytes_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view bytes_;
  std::size_t chunk_;
};

// The lines as the splitter's contract describes them, computed independently.
std::vector<std::string> expected_lines(std::string_view bytes) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= bytes.size()) {
    std::size_t end = start;
    while (end < bytes.size() && bytes[end] != '\r' && bytes[end] != '\n') ++end;
    const std::string decoded = md::utf8::decode_lossy(bytes.substr(start, end - start));
    const std::string_view line = md::utf8::trim(decoded);
    if (!line.empty() && !md::is_noise_line(line)) out.emplace_back(line);
    if (end == bytes.size()) break;
    start = end + 1;
  }
  return out;
}

void check_filter(std::string_view line) {
  const std::string filtered = md::strip_escape_sequences(line);
  if (line.find('\x1b') == std::string_view::npos) {
    check(filtered == line, "the filter changed a text without ESC");
  }
  check(filtered.find('\x1b') == std::string::npos, "the filter left an ESC");
  check(filtered.size() <= line.size(), "the filter added bytes");
  check(md::utf8::is_valid(filtered), "the filter broke UTF-8");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static md::fuzz::QuietApp* const quiet = new md::fuzz::QuietApp();
  const std::size_t chunk = std::size_t{data[0]} + 1;
  const std::string_view bytes = md::fuzz::as_text(data + 1, size - 1);
  const std::vector<std::string> expected = expected_lines(bytes);

  // The splitter alone, fed in reads of the chosen size and all at once.
  for (const std::size_t cut : {chunk, bytes.size() + 1}) {
    std::vector<std::string> lines;
    md::OutputLineSplitter splitter([&lines](std::string_view line) { lines.emplace_back(line); });
    for (std::size_t at = 0; at < bytes.size(); at += cut) splitter.feed(bytes.substr(at, cut));
    splitter.finish();
    check(lines == expected, "the lines that came out are not the lines that went in");
  }
  for (const std::string& line : expected) {
    check(md::utf8::is_valid(line), "a line that is not UTF-8");
    check(line.find_first_of("\r\n") == std::string::npos, "a line with a line end");
    check(md::utf8::trim(line) == line, "a line with blanks at an end");
    check_filter(line);
  }
  check_filter(md::utf8::decode_lossy(bytes));

  // The whole path of a script's output to the page.
  ChunkedPipe pipe(bytes, chunk);
  md::read_script_output(quiet->app, pipe);
  const auto events = quiet->shell.take_events();
  check(events.size() == expected.size(), "install-log events and lines differ in number");
  for (std::size_t i = 0; i < events.size(); ++i) {
    check(events[i].first == "install-log", "an event that is not install-log");
    check(events[i].second == md::strip_escape_sequences(expected[i]), "an install-log event is not its line");
  }
  return 0;
}
