#pragma once

#include <string>
#include <vector>

namespace md::program {

// The program with the desktop shell (GTK window with the page, tray icon).
int run_gtk(std::vector<std::string> args);

}  // namespace md::program
