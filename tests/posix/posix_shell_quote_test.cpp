// A quoted word read by a real bash gives back the text, whatever the text holds: every
// byte but NUL, shell syntax, quotes at either end, line ends and multi-byte characters.

#include <cstddef>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "posix/temp_dir.hpp"
#include "program_posix/sim_fixture.hpp"

#include "core/text/quoting.hpp"
#include "support/random_texts.hpp"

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
