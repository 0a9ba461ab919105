#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace md {

// Quotes one argument by the standard Windows rules when it holds a blank, a tab, a
// line feed, a vertical tab or a double quote (or is empty): enclosed in double quotes,
// an embedded double quote preceded by a backslash, backslashes before a double quote
// (or before the closing quote) doubled. Other arguments are returned unchanged.
std::string quote_windows_arg(std::string_view arg);

// Joins arguments into one command line, each quoted as above.
std::string join_windows_command_line(const std::vector<std::string>& args);

// Splits a command line the way Windows programs read their arguments: the first token
// is the program path (quotes delimit it, backslashes are literal), the rest follow the
// backslash and double-quote rules.
std::vector<std::string> split_windows_command_line(std::string_view line);

}  // namespace md
