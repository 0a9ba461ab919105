#include "platform/win32/win32_tcp_connector.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

#include "platform/win32/win32_text.hpp"
#include "platform/win32/win32_winsock.hpp"

namespace md::win32 {
namespace {

// Closes a socket once.
class UniqueSocket {
 public:
  explicit UniqueSocket(SOCKET socket) : socket_(socket) {}
  ~UniqueSocket() {
    if (valid()) ::closesocket(socket_);
  }
  UniqueSocket(const UniqueSocket&) = delete;
  UniqueSocket& operator=(const UniqueSocket&) = delete;
  [[nodiscard]] SOCKET get() const { return socket_; }
  [[nodiscard]] bool valid() const { return socket_ != INVALID_SOCKET; }

 private:
  SOCKET socket_;
};

}  // namespace

bool Win32TcpConnector::can_connect(std::string_view address, std::uint16_t port, std::chrono::milliseconds timeout) {
  if (!winsock_ready() || has_nul(address)) return false;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = ::htons(port);
  if (::inet_pton(AF_INET, std::string(address).c_str(), &target.sin_addr) != 1) return false;

  const UniqueSocket socket(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (!socket.valid()) return false;
  // Processes started later (the install script, WSL) must not hold the connection open.
  ::SetHandleInformation(reinterpret_cast<HANDLE>(socket.get()), HANDLE_FLAG_INHERIT, 0);
  u_long non_blocking = 1;
  // FIONBIO is an unsigned constant that the call takes as a signed command.
  if (::ioctlsocket(socket.get(), static_cast<long>(FIONBIO), &non_blocking) != 0) return false;

  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API takes a generic address
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) return true;
  if (::WSAGetLastError() != WSAEWOULDBLOCK) return false;

  // Winsock reports a finished connection as writable and a failed one as an exception.
  fd_set writable;
  fd_set failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(socket.get(), &writable);
  FD_SET(socket.get(), &failed);
  const long long ms = timeout.count() > 0 ? timeout.count() : 0;
  timeval wait{};
  wait.tv_sec = static_cast<long>(ms / 1000);
  wait.tv_usec = static_cast<long>((ms % 1000) * 1000);
  if (::select(0, nullptr, &writable, &failed, &wait) <= 0) return false;  // time-out or error
  if (FD_ISSET(socket.get(), &failed) || !FD_ISSET(socket.get(), &writable)) return false;
  int error = 0;
  int size = sizeof error;
  return ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) == 0 && error == 0;
}

}  // namespace md::win32
