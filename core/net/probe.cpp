#include "core/net/probe.hpp"

namespace md {

// Reachability is judged once the HTTP client is in the build; until then every host
// counts as reachable, so nothing is held back by a probe that cannot be made.
bool probe_origin(App& /*app*/, std::string_view /*url*/) { return true; }

}  // namespace md
