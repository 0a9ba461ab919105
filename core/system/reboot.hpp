#pragma once

namespace md {

class AppContext;

// Restarts the computer now; a failure to start the restart is ignored.
void reboot_system(AppContext& app);

}  // namespace md
