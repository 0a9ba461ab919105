#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace md {

// Splits a command line the way Windows programs read their arguments: the first token
// is the program path (quotes delimit it, backslashes are literal), the rest follow the
// backslash and double-quote rules. The tests read back what join_windows_command_line
// wrote with it.
std::vector<std::string> split_windows_command_line(std::string_view line);

}  // namespace md
