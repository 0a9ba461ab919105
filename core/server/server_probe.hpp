#pragma once

#include "core/server/server_status.hpp"

namespace md {

class App;

// Is the Morrowdesk server up, and on which port. Never fails: every problem reads as
// not running.
ServerStatus probe_server(App& app);

}  // namespace md
