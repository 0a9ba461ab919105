#include "core/wsl/wsl_command.hpp"

#include <iterator>

#include "core/wsl/wsl_names.hpp"

namespace md {

ProcessSpec wsl_command(std::vector<std::string> command, std::optional<std::chrono::milliseconds> bound) {
  ProcessSpec spec;
  spec.program = "wsl";
  spec.args = {"-d", std::string(kWslDistribution), "-u", std::string(kWslUser), "--"};
  spec.args.insert(spec.args.end(), std::make_move_iterator(command.begin()), std::make_move_iterator(command.end()));
  spec.hide_window = true;
  // wsl.exe writes its own messages (no such distribution, WSL not installed) in UTF-16
  // unless asked for UTF-8, which the rest of its output already is.
  spec.environment = {{"WSL_UTF8", "1"}};
  spec.in = Stdio::Null;
  // A WSL session started elevated stays elevated: Windows programs started from inside it
  // would get administrator rights, while every file of the distribution (~/.bashrc that the
  // login shells read) is the user's to change. So wsl.exe runs as the desktop's user.
  spec.as_desktop_user = true;
  spec.time_bound = bound;
  return spec;
}

}  // namespace md
