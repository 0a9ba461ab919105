// Any text as a brand file, as a line with markers and as program arguments: the values
// the installer takes from files and the command line (they end up in a command that runs
// elevated).
//
// Properties:
//  - a marker's value is one word of the line after the marker: non-empty, no Unicode
//    blank, no quote at its start, no quote or ")" at its end;
//  - a brand file reads as its first non-blank line alone;
//  - the script address of a brand file starts with "https://" or "http://";
//  - for the arguments, the last "--brand-name=" (and so on) wins, and only
//    "--script-url=" counts as an address from the command line.
//
// Input: bytes up to the first NUL are the marker for extract_marker_value, the rest is
// the text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"

#include "core/model/install_params.hpp"
#include "core/text/utf8.hpp"

namespace {

using md::fuzz::check;

bool has_space(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (md::utf8::is_space(md::utf8::next_code_point(text, pos))) return true;
  }
  return false;
}

void check_word(const std::optional<std::string>& value, std::string_view line) {
  if (!value) return;
  const std::string& word = *value;
  check(!word.empty(), "an empty value");
  check(md::utf8::is_valid(word), "a value that is not UTF-8");
  check(!has_space(word), "a value with a blank in it");
  check(word.front() != '"' && word.front() != '\'', "a value that starts with a quote");
  check(word.back() != '"' && word.back() != '\'' && word.back() != ')', "a value that ends with a quote or )");
  check(line.find(word) != std::string_view::npos, "a value that is not part of the line");
}

// The first line of `text` that is not blank, without its line end.
std::string_view first_non_blank_line(std::string_view text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!md::utf8::trim(line).empty()) return line;
    if (end == text.size()) break;
    start = end + 1;
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = md::fuzz::as_text(data, size);
  const std::size_t nul = input.find('\0');
  const std::string_view marker =
      nul == std::string_view::npos ? std::string_view("-BrandName ") : input.substr(0, nul);
  const std::string_view raw = nul == std::string_view::npos ? input : input.substr(nul + 1);

  // The brand file is read only when it is UTF-8; so are its lines.
  const std::string text = md::utf8::decode_lossy(raw);
  const std::string clean_marker = md::utf8::decode_lossy(marker);
  check_word(md::extract_marker_value(text, clean_marker), text);

  const md::InstallParams params = md::parse_brand_file(text);
  const std::string_view first = first_non_blank_line(text);
  check(params == md::parse_brand_file(first), "a brand file does not read as its first non-blank line");
  check_word(params.brand_name, first);
  check_word(params.command_name, first);
  if (params.script_url) {
    const std::string& url = *params.script_url;
    check(url.starts_with("https://") || url.starts_with("http://"), "a script address without a web scheme");
    check(!has_space(url), "a script address with a blank in it");
  }

  // The same text as the program's arguments, one per line.
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start <= raw.size()) {
    std::size_t end = raw.find('\n', start);
    if (end == std::string_view::npos) end = raw.size();
    args.emplace_back(raw.substr(start, end - start));
    start = end + 1;
  }
  const md::CommandLineParams cli = md::parse_install_args(args);
  std::optional<std::string> brand;
  std::optional<std::string> command;
  std::optional<std::string> script;
  for (const std::string& arg : args) {
    if (arg.starts_with("--brand-name=")) brand = arg.substr(13);
    if (arg.starts_with("--command-name=")) command = arg.substr(15);
    if (arg.starts_with("--script-url=")) script = arg.substr(13);
  }
  check(cli.params.brand_name == brand && cli.params.command_name == command && cli.params.script_url == script,
        "the arguments read differently from the last of each flag");
  check(cli.script_url_given == script.has_value(), "an address from the command line that was not given");
  return 0;
}
