#include "core/server/server_probe.hpp"

namespace md {

ServerStatus probe_server(App& /*app*/) { return {}; }

}  // namespace md
