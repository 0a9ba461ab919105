/*
 * Splits a Windows command line into the program path and its arguments, undoing quotes and
 * backslash escapes. The program path has simpler rules, with backslashes kept as they are; the
 * loop after it handles the arguments. An empty line still yields one empty entry, the program.
 */
#include "support/windows_command_line_split.hpp"

namespace md {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> split_windows_command_line(std::string_view line) {
  std::vector<std::string> args;
  std::size_t i = 0;
  // The program path: up to the closing quote, or up to the first blank.
  std::string program;
  if (i < line.size() && line[i] == '"') {
    ++i;
    while (i < line.size() && line[i] != '"') program.push_back(line[i++]);
    if (i < line.size()) ++i;
  } else {
    while (i < line.size() && !is_blank(line[i])) program.push_back(line[i++]);
  }
  args.push_back(std::move(program));

  while (true) {
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i >= line.size()) break;
    std::string arg;
    bool quoted = false;
    // An unclosed quote lets the argument run to the end of the line, blanks included.
    while (i < line.size() && (quoted || !is_blank(line[i]))) {
      if (line[i] == '\\') {
        std::size_t count = 0;
        while (i < line.size() && line[i] == '\\') {
          ++count;
          ++i;
        }
        if (i < line.size() && line[i] == '"') {
          // Before a quote each pair of backslashes stands for one. Three and a quote give one
          // backslash and a literal quote; two and a quote give one backslash and leave the quote
          // to open or close quoting.
          arg.append(count / 2, '\\');
          if (count % 2 == 1) {
            arg.push_back('"');
            ++i;
          }
        } else {
          arg.append(count, '\\');
        }
      } else if (line[i] == '"') {
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg.push_back('"');  // a doubled quote inside quotes is one literal quote
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg.push_back(line[i++]);
      }
    }
    // Pushed even when empty, so a pair of quotes on its own gives an empty argument.
    args.push_back(std::move(arg));
  }
  return args;
}

}  // namespace md
