#pragma once

#include "core/ports/network.hpp"

namespace md::win32 {

// A Winsock 2 connection attempt: a non-blocking connect, then select() for at most the
// time-out. The socket is closed at once either way and is never inherited by children.
class Win32TcpConnector final : public TcpConnector {
 public:
  bool can_connect(std::string_view address, std::uint16_t port, std::chrono::milliseconds timeout) override;
};

}  // namespace md::win32
