#pragma once

#include <cstdint>

namespace md {

// What the server probe found: whether the server accepts connections, and on which port.
struct ServerStatus {
  bool running = false;
  std::uint16_t port = 0;
};

}  // namespace md
