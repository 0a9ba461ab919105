#pragma once

#include <string_view>

namespace md::program {

// Prints UTF-8 text for whoever started the program, which is built for the windows
// subsystem and so gets no console of its own: to standard output when it was handed one
// (a pipe or a file), else to the console of the parent process when there is one. False
// when neither exists.
bool print_to_parent(std::string_view text);

// The same on the standard error stream.
bool print_error_to_parent(std::string_view text);

}  // namespace md::program
