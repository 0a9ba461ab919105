/*
 * Checks can_connect() against loopback ports: it answers true for a listening port, and false for
 * a closed one or for a text that is not a plain IPv4 address.
 */
#include "platform/win32/win32_tcp_connector.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/loopback_http_server.hpp"

namespace md::win32 {
namespace {

using namespace std::chrono_literals;

TEST(Win32TcpConnector, ListeningPortConnects) {
  test::LoopbackHttpServer server;
  ASSERT_TRUE(server.ok());
  Win32TcpConnector connector;
  EXPECT_TRUE(connector.can_connect("127.0.0.1", server.port(), 5s));
  // Again at once: nothing of the first attempt is left in the way.
  EXPECT_TRUE(connector.can_connect("127.0.0.1", server.port(), 5s));
}

TEST(Win32TcpConnector, ClosedPortDoesNot) {
  Win32TcpConnector connector;
  EXPECT_FALSE(connector.can_connect("127.0.0.1", test::closed_port(), 5s));
}

TEST(Win32TcpConnector, TextsThatAreNoIpv4AddressDoNot) {
  test::LoopbackHttpServer server;
  ASSERT_TRUE(server.ok());
  Win32TcpConnector connector;
  // The port is listening, so only the address can cause the refusal. Even "localhost" is refused,
  // and the explicit length 11 keeps the NUL and the x that follow a valid address.
  const std::vector<std::string> addresses = {
      "", "localhost", "127.0.0", "127.0.0.1 ", "::1", "127.0.0.256", std::string("127.0.0.1\0x", 11)};
  for (const std::string& address : addresses) {
    EXPECT_FALSE(connector.can_connect(address, server.port(), 5s)) << address;
  }
}

}  // namespace
}  // namespace md::win32
