#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace md::test {

// One line of JSON for tests/pwsh/check_parse.ps1, which reads the program's PowerShell texts
// with PowerShell's own parser: the text built from the inputs, the same text built with
// harmless placeholders ("md-input-0", "md-input-1", ...) in their places, and the inputs in
// placeholder order. PowerShell must find the same syntax tree in both, with each
// placeholder's single-quoted literal holding its input. Inputs are read as UTF-8, any
// invalid byte becoming U+FFFD, as the program's texts reach PowerShell.
std::string install_command_check(std::string_view name, std::string_view script_url, std::string_view brand,
                                  std::string_view command_name);
std::string relaunch_command_check(std::string_view name, std::string_view exe_path,
                                   const std::vector<std::string>& args);

}  // namespace md::test
