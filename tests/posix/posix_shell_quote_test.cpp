// A quoted word read by a real bash gives back the text, whatever the text holds: every
// byte but NUL, shell syntax, quotes at either end, line ends and multi-byte characters.

#include <cstddef>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "posix/temp_dir.hpp"
#include "program_posix/sim_fixture.hpp"

#include "core/text/quoting.hpp"

namespace md::test {
namespace {

std::vector<std::string> special_texts() {
  return {"",
          "'",
          "''",
          "'\\''",
          "a'b",
          "'leading",
          "trailing'",
          "\\",
          "\\'",
          "$(touch /tmp/x)",
          "`id`",
          "${HOME}",
          "$HOME",
          "!!",
          "*",
          "~",
          "a b\tc",
          "line\nnext\n",
          "\r\n",
          "-n",
          "--",
          "; rm -rf /",
          "\"double\"",
          "https://example.com/a?b=c&d='e'",
          "Morrowdesk — 安装程序 ✓",
          "\xff\xfe invalid \xc3"};
}

// Texts of up to 40 bytes: any byte but NUL, or drawn from shell syntax and UTF-8.
std::vector<std::string> random_texts(std::size_t count) {
  static const std::vector<std::string> kPieces = {"'", "\"", "\\", "$", "`",  "(",  ")",  "!", "*", "?", "[",
                                                   "]", "{",  "}",  "~", " ",  "\t", "\n", ";", "&", "|", "<",
                                                   ">", "#",  "é",  "✓", "安", "😀",  "a",  "Z", "0"};
  std::mt19937 random(20261216);
  std::uniform_int_distribution<int> length(0, 40);
  std::uniform_int_distribution<int> byte(1, 255);
  std::uniform_int_distribution<std::size_t> piece(0, kPieces.size() - 1);
  std::bernoulli_distribution raw_bytes(0.3);
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < count; ++i) {
    const bool raw = raw_bytes(random);
    std::string text;
    for (int n = length(random); n > 0; --n) {
      if (raw) {
        text.push_back(static_cast<char>(byte(random)));
      } else {
        text += kPieces[piece(random)];
      }
    }
    texts.push_back(std::move(text));
  }
  return texts;
}

TEST(PosixShellQuote, BashReadsEveryQuotedWordBackAsTheSameText) {
  std::vector<std::string> texts = special_texts();
  const std::vector<std::string> more = random_texts(3000);
  texts.insert(texts.end(), more.begin(), more.end());

  // One script prints every word followed by a NUL byte, which no word can hold.
  TempDir dir;
  const auto script = dir / "words.sh";
  {
    std::ofstream out(script, std::ios::binary);
    out << "printf '%s\\0'";
    for (const std::string& text : texts) out << " \\\n  " << posix_shell_quote(text);
    out << "\n";
  }
  const ProgramOutput bash = run_program({"/bin/bash", "--norc", "--noprofile", script.string()});
  ASSERT_EQ(bash.exit_code, 0) << bash.err;

  std::vector<std::string> read_back;
  std::size_t start = 0;
  for (std::size_t end = bash.out.find('\0'); end != std::string::npos; end = bash.out.find('\0', start)) {
    read_back.push_back(bash.out.substr(start, end - start));
    start = end + 1;
  }
  EXPECT_EQ(start, bash.out.size()) << "output after the last word";
  ASSERT_EQ(read_back.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(read_back[i], texts[i]) << "word " << i << " quoted as " << posix_shell_quote(texts[i]);
  }
}

}  // namespace
}  // namespace md::test
