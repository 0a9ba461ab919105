#pragma once

#include <string_view>

namespace md {

class App;

// Whether the host of `url` answers at all (scheme and host only); false for a text that
// is not a URL.
bool probe_origin(App& app, std::string_view url);

}  // namespace md
