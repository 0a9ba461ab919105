#pragma once

#include <cstdint>

namespace md {

// What the server probe found: whether the server accepts connections, and on which port.
struct ServerStatus {
  bool running = false;
  std::uint16_t port = 0;
};

// What the program is doing to the server right now (the tray shows it).
enum class ServerAction : unsigned char { Idle = 0, Starting = 1, Stopping = 2 };

}  // namespace md
