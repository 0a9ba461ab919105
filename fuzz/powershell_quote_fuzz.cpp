// Texts inside PowerShell single-quoted literals: the install command (script address,
// brand and command names, all from outside) and the elevated relaunch (program path and
// arguments). Read back by PowerShell's rules, every literal gives its text, and no text
// changes the command around the literals.
//
// PowerShell's rules for a single-quoted literal: it ends at any single-quote character,
// which is the apostrophe and also U+2018, U+2019, U+201A and U+201B; two of them in a
// row stand for the second one.
//
// With MORROWDESK_POWERSHELL_TEXTS=FILE in the environment, each input also appends its two
// texts to FILE as JSON lines, for PowerShell's own parser to check (scripts/fuzz.sh runs the
// target once over its corpus that way, then tests/pwsh/parser_oracle.sh).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_support.hpp"

#include "core/install/install_runner.hpp"
#include "core/lifecycle/elevation.hpp"
#include "core/text/quoting.hpp"
#include "core/text/utf8.hpp"
#include "support/powershell_oracle.hpp"

namespace {

using md::fuzz::check;

bool is_single_quote(char32_t c) { return c == U'\'' || (c >= 0x2018 && c <= 0x201B); }

// A command cut into its single-quoted literals (their texts, read back) and the rest
// (with each literal left as a pair of apostrophes); nothing when a literal does not end.
struct Reading {
  std::vector<std::string> literals;
  std::string skeleton;
};

std::optional<Reading> read_command(std::string_view command) {
  Reading out;
  std::size_t pos = 0;
  while (pos < command.size()) {
    const std::size_t at = pos;
    if (!is_single_quote(md::utf8::next_code_point(command, pos))) {
      out.skeleton.append(command.substr(at, pos - at));
      continue;
    }
    std::string literal;
    bool closed = false;
    while (pos < command.size()) {
      const std::size_t c_at = pos;
      const char32_t c = md::utf8::next_code_point(command, pos);
      if (is_single_quote(c)) {
        std::size_t after = pos;
        if (pos < command.size() && is_single_quote(md::utf8::next_code_point(command, after))) {
          literal.append(command.substr(pos, after - pos));  // the second of the pair
          pos = after;
          continue;
        }
        closed = true;
        break;
      }
      literal.append(command.substr(c_at, pos - c_at));
    }
    if (!closed) return std::nullopt;
    out.literals.push_back(std::move(literal));
    out.skeleton.append("''");
  }
  return out;
}

// The file the texts go to for PowerShell's parser, or none.
std::ofstream* powershell_texts() {
  static std::ofstream out;
  static const bool wanted = [] {
    const char* path = std::getenv("MORROWDESK_POWERSHELL_TEXTS");
    if (path != nullptr && *path != '\0') out.open(path, std::ios::binary | std::ios::app);
    return out.is_open();
  }();
  return wanted ? &out : nullptr;
}

std::string text(FuzzedDataProvider& input) { return md::utf8::decode_lossy(input.ConsumeRandomLengthString(96)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string brand = text(input);
  const std::string command_name = text(input);
  const std::string url = text(input);

  // One literal.
  const auto one = read_command("'" + md::powershell_quote(brand) + "'");
  check(one && one->literals.size() == 1 && one->literals[0] == brand && one->skeleton == "''",
        "a quoted text does not read back as itself: " + brand);

  // The install command.
  const md::InstallParams params{.brand_name = brand, .command_name = command_name, .script_url = url};
  const md::InstallParams plain{.brand_name = "b", .command_name = "c", .script_url = "u"};
  const auto built = md::build_install_command(params);
  const auto reference = md::build_install_command(plain);
  check(built.ok() && reference.ok(), "no install command");
  const auto reading = read_command(built.value());
  const auto expected = read_command(reference.value());
  check(reading && expected, "an install command with a literal that does not end");
  check(reading->skeleton == expected->skeleton, "a text changed the install command: " + built.value());
  check(reading->literals == std::vector<std::string>{"", url, brand, command_name},
        "the install command's literals do not read back as the texts");

  // The elevated relaunch.
  std::vector<std::string> args;
  std::vector<std::string> plain_args;
  while (input.remaining_bytes() > 0 && args.size() < 6) {
    args.push_back(text(input));
    plain_args.emplace_back("a");
  }
  const std::string relaunch = md::build_elevation_command(url, args);
  const auto relaunch_reading = read_command(relaunch);
  const auto relaunch_expected = read_command(md::build_elevation_command("p", plain_args));
  check(relaunch_reading && relaunch_expected, "a relaunch command with a literal that does not end");
  check(relaunch_reading->skeleton == relaunch_expected->skeleton, "a text changed the relaunch command: " + relaunch);
  std::vector<std::string> literals{url};
  literals.insert(literals.end(), args.begin(), args.end());
  check(relaunch_reading->literals == literals, "the relaunch command's literals do not read back as the texts");

  if (std::ofstream* out = powershell_texts()) {
    *out << md::test::install_command_check("corpus", url, brand, command_name) << '\n'
         << md::test::relaunch_command_check("corpus", url, args) << '\n'
         << std::flush;
  }
  return 0;
}
