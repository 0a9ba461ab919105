#pragma once

#include "core/lifecycle/startup.hpp"

namespace md {

class AppContext;

// Decides, once after every start, what the program does next: nothing, an installation
// (resumed, started or forced), a server start, or reporting a network problem.
void run_startup_worker(AppContext& app, StartupFlags flags);

}  // namespace md
