#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace md {

class Environment;
class ProcessLauncher;

// The PowerShell text that starts the program again "as administrator" with the same
// arguments, after a short pause so this copy has ended: every quote doubled, each
// argument a single-quoted literal.
std::string build_elevation_command(std::string_view exe_path, const std::vector<std::string>& args);

// When the program runs without administrator rights, asks PowerShell to start an
// elevated copy and returns true: this copy must then end at once with exit code 0.
// Returns false when already elevated, or when the relaunch cannot be arranged (the
// program then goes on unelevated, silently).
bool relaunch_elevated_if_needed(const Environment& environment, ProcessLauncher& processes,
                                 const std::vector<std::string>& args);

}  // namespace md
