/*
 * Restarts the program with administrator rights through a hidden PowerShell process that calls
 * Start-Process with the RunAs verb.
 */
#include "core/lifecycle/elevation.hpp"

#include <utility>

#include "core/ports/environment.hpp"
#include "core/ports/process.hpp"
#include "core/process/process_runs.hpp"
#include "core/text/quoting.hpp"

namespace md {

std::string build_elevation_command(std::string_view exe_path, const std::vector<std::string>& args) {
  std::string argument_list;
  // PowerShell rejects an empty -ArgumentList, so the parameter is left out when there are no
  // arguments.
  if (!args.empty()) {
    argument_list = " -ArgumentList @(";
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (i > 0) argument_list += ", ";
      // The arguments --a and it's become @('--a', 'it''s').
      argument_list += "'" + powershell_quote(args[i]) + "'";
    }
    argument_list += ")";
  }
  return "Start-Sleep -Milliseconds 700; Start-Process -FilePath '" + powershell_quote(exe_path) + "' -Verb RunAs" +
         argument_list;
}

// True means only that PowerShell was started. Whether the user then accepts the elevation prompt
// is not known here, and this copy ends either way.
bool relaunch_elevated_if_needed(const Environment& environment, ProcessLauncher& processes,
                                 const std::vector<std::string>& args) {
  if (environment.is_elevated()) return false;
  const auto exe = environment.executable_path();
  if (!exe) return false;
  ProcessSpec spec;
  spec.program = "powershell";
  spec.args = {"-NoProfile",       "-NonInteractive", "-WindowStyle", "Hidden",
               "-ExecutionPolicy", "Bypass",          "-Command",     build_elevation_command(exe.value(), args)};
  spec.hide_window = true;
  // PowerShell outlives this copy.
  return start_detached(processes, std::move(spec)).ok();
}

}  // namespace md
