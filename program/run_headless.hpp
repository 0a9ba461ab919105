#pragma once

#include <string>
#include <vector>

namespace md::program {

// The program with the headless shell (JSON Lines on standard input and output).
int run_headless(std::vector<std::string> args);

}  // namespace md::program
