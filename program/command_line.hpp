#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace md::program {

// What the program does with its command line, decided before anything else runs.
enum class Mode {
  Help,      // print the usage and exit 0
  Version,   // print the version and exit 0
  Diagnose,  // print what a check of the installation needs (Windows) and exit 0
  Licenses,  // print the third-party notices and exit 0
  Headless,  // the headless shell (JSON Lines on standard input and output)
  Desktop,   // the desktop shell of the platform
};

// The first "--help", "--version", "--diagnose" or "--licenses" wins; otherwise "--headless" anywhere selects the
// headless shell. Each is matched as a whole argument.
Mode choose_mode(const std::vector<std::string>& args);

// The usage text printed by --help.
extern const std::string_view kUsage;

// The line printed by --version: the version and a line end.
std::string version_line();

}  // namespace md::program
