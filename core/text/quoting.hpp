#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace md {

// How a text is written as one word for each of the three readers the program hands words
// to: PowerShell, a POSIX shell inside WSL, and a Windows program's argument parser. Each
// reader gets back exactly the text, whatever it holds.

// A text as the content of one PowerShell single-quoted literal (the caller writes the
// quotes around it): every single-quote character doubled, the apostrophe and the
// typographic ones (U+2018 to U+201B) alike.
std::string powershell_quote(std::string_view text);

// A text as one POSIX shell word: enclosed in single quotes, each single quote written as
// '\'' (close, escaped quote, reopen). Every other byte stands for itself (a text cannot
// hold a NUL byte).
std::string posix_shell_quote(std::string_view text);

// Quotes one argument by the standard Windows rules when it holds a blank, a tab, a
// line feed, a vertical tab or a double quote (or is empty): enclosed in double quotes,
// an embedded double quote preceded by a backslash, backslashes before a double quote
// (or before the closing quote) doubled. Other arguments are returned unchanged.
std::string quote_windows_arg(std::string_view arg);

// Joins arguments into one command line, each quoted as above.
std::string join_windows_command_line(const std::vector<std::string>& args);

}  // namespace md
