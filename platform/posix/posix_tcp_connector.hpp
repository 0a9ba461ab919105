/*
 * Declares the connector that probes a TCP port with a non-blocking socket.
 */
#pragma once

#include "core/ports/network.hpp"

namespace md::posix {

class PosixTcpConnector final : public TcpConnector {
 public:
  bool can_connect(std::string_view address, std::uint16_t port, std::chrono::milliseconds timeout) override;
};

}  // namespace md::posix
