#pragma once

#include <nlohmann/json.hpp>

namespace md {

// Objects keep their members in the order they were written: payloads such as the
// initial state have a fixed member order on the wire.
using Json = nlohmann::ordered_json;

}  // namespace md
