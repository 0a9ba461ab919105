#pragma once

#include <nlohmann/json_fwd.hpp>

namespace md {
using Json = nlohmann::ordered_json;
}  // namespace md
