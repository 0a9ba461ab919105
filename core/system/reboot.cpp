/*
 * Starts the Windows shutdown command as a detached process, with /r for a restart and /t 0 for no
 * delay.
 */
#include "core/system/reboot.hpp"

#include <utility>

#include "core/context/app_context.hpp"
#include "core/process/process_runs.hpp"

namespace md {

void reboot_system(AppContext& app) {
  ProcessSpec spec;
  spec.program = "shutdown";
  spec.args = {"/r", "/t", "0"};
  spec.hide_window = false;
  (void)start_detached(app.platform.processes, std::move(spec));
}

}  // namespace md
