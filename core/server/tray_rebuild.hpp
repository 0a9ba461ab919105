#pragma once

namespace md {

class AppContext;

// Reads the current state (probing the server first) and hands the whole new menu to the
// shell. Runs on whichever thread asks for it.
void rebuild_tray(AppContext& app);

}  // namespace md
