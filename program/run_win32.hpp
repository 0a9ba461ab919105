#pragma once

#include <string>
#include <vector>

namespace md::program {

// The program with the Windows desktop shell (window with the page, tray icon).
int run_win32(std::vector<std::string> args);

}  // namespace md::program
