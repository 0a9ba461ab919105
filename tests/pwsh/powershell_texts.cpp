// Writes the program's two PowerShell texts (the install command and the elevated relaunch)
// built from a fixed batch of awkward inputs, one JSON line each, for check_parse.ps1: every
// single-quote character PowerShell knows, the characters that start code ($, backtick, ;,
// parentheses), line ends, multi-byte text and the seeded random texts.
//   powershell_texts > texts.jsonl

#include <cstddef>
#include <iostream>
#include <string>
#include <vector>

#include "support/powershell_oracle.hpp"
#include "support/random_texts.hpp"

namespace {

using md::test::install_command_check;
using md::test::relaunch_command_check;

// The apostrophe and U+2018 to U+201B each end a single-quoted literal.
const std::vector<std::string> kQuotes = {"'", "\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A", "\xE2\x80\x9B"};

// Gives 27 fixed texts and then 13 for each of the five quotes, 92 in all. The order decides the
// "special N" names that main prints, so a text added in the middle renumbers those after it.
std::vector<std::string> special_texts() {
  // Some literals are split after a hex escape because the escape would swallow a following "b" as
  // another digit. The text with a NUL needs its explicit length, or it would end at "a".
  // "x\xE2\x80" is a quote character cut off before its third byte.
  std::vector<std::string> texts = {"",
                                    "Acme",
                                    "$env:TEMP",
                                    "$(Remove-Item C:\\ -Recurse)",
                                    "`$x`n",
                                    "`",
                                    "a; Remove-Item C:\\ -Recurse",
                                    "(Get-Date)",
                                    ")",
                                    "@(1)",
                                    "{ }",
                                    "# comment",
                                    "line\nnext",
                                    "\r\n",
                                    "\r",
                                    "a\xC2\x85"
                                    "b",
                                    "a\xE2\x80\xA8"
                                    "b\xE2\x80\xA9",
                                    "\"double\" \xE2\x80\x9C\xE2\x80\x9D\xE2\x80\x9E",
                                    "\xE2\x80\x97 \xE2\x80\x9C\xE2\x80\x9D\xE2\x80\x9E\xE2\x80\x9F",
                                    "\xE2\x80\x93Verb RunAs \xE2\x80\x94Wait \xE2\x80\x95x",
                                    "\t\v\f\xC2\xA0\xEF\xBB\xBF",
                                    std::string("a\0b", 3),
                                    "x\xE2\x80",
                                    "--brand-name=x",
                                    "-Verb",
                                    "Morrowdesk \xE2\x80\x94 \xE5\xAE\x89\xE8\xA3\x85 \xF0\x9F\x98\x80",
                                    "\xff\xfe invalid \xc3"};
  for (const std::string& quote : kQuotes) {
    // In a single-quoted PowerShell literal two quotes stand for one, so runs of one, two and
    // three cover both odd and even counts.
    texts.push_back(quote);
    texts.push_back(quote + quote);
    texts.push_back(quote + quote + quote);
    texts.push_back("it" + quote + "s");
    // This text and the next three try to close the literal, add a statement, a parameter or
    // closing parentheses, and reopen a literal so that the rest still parses.
    texts.push_back("x" + quote + "; Remove-Item C:\\ -Recurse; " + quote);
    texts.push_back("x" + quote + ") -Verb RunAs; calc; @(" + quote);
    texts.push_back(quote + " -CommandName " + quote + "evil");
    texts.push_back("x" + quote + "))) ; calc ; & ((" + quote);
    // PowerShell lets any of these quotes close a literal opened by another, so every pair is
    // tried, a quote with itself included.
    for (const std::string& other : kQuotes) texts.push_back(quote + "$(calc)" + other);
  }
  return texts;
}

}  // namespace

int main() {
  // Starting from the quotes and adding code characters makes random texts in which the two often
  // meet, which general random text would seldom do.
  std::vector<std::string> pieces = kQuotes;
  for (const char* piece : {"$", "`", ";", "(", ")", "@", "{", "}", "\"", "\xE2\x80\x9C", "\n", "\r", " ", "-",
                            "\xE5\xAE\x89", "\xF0\x9F\x98\x80", "a", "Z"}) {
    pieces.emplace_back(piece);
  }
  std::size_t n = 0;
  for (const std::string& text : special_texts()) {
    // The counter moves once per text, so the three lines made from one text share a name.
    const std::string name = "special " + std::to_string(n++);
    std::cout << install_command_check(name, text, text, text) << '\n';
    std::cout << install_command_check(name, "https://example.com/install.ps1", text, "md") << '\n';
    // The text stands in the middle of the program path, after a prefix in one argument, and alone
    // as another.
    std::cout << relaunch_command_check(name, "C:\\Program Files\\" + text + "\\m.exe", {"--brand-name=" + text, text})
              << '\n';
  }
  std::vector<std::string> texts = md::test::random_texts(3000);
  const std::vector<std::string> quoted = md::test::random_texts(1500, pieces);
  texts.insert(texts.end(), quoted.begin(), quoted.end());
  // Takes the texts in threes, so the names run "random 0", "random 3", "random 6", and one or two
  // left over are dropped. Adding to i instead of subtracting from the size avoids unsigned
  // wrap-around on a short list.
  for (std::size_t i = 0; i + 2 < texts.size(); i += 3) {
    const std::string name = "random " + std::to_string(i);
    std::cout << install_command_check(name, texts[i], texts[i + 1], texts[i + 2]) << '\n';
    std::cout << relaunch_command_check(name, texts[i + 2], {texts[i], texts[i + 1]}) << '\n';
  }
  // Stream errors stick, so this one check turns an earlier failed write into a failing exit code.
  return std::cout.good() ? 0 : 1;
}
