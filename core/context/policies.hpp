#pragma once

#include "core/model/machine_policies.hpp"

namespace md {

class AppContext;

// The machine policies, read afresh from the registry (at start and before each action
// they govern, so an administrator's change counts without a restart). Once the install
// log is open, the policies in force and every malformed value are written to it (a
// malformed value to standard error as well), each line once per process.
PolicyReading read_policies(AppContext& app);
inline MachinePolicies current_policies(AppContext& app) { return read_policies(app).policies; }

// Whether telemetry may be sent and the device identity stored: neither the machine
// policy nor the desktop user's own switch turned it off.
bool telemetry_allowed(AppContext& app);

}  // namespace md
