/*
 * Runs a small HTTP server for tests on blocking Winsock sockets, one thread per connection and
 * one request per connection. The accept loop hands a connection to serve, which reads the head
 * and body, records the request, asks the current handler for a Reply and plays it out. The mutex
 * guards the handler, the recorded requests, the threads and the open sockets. Shutdown rests on
 * the stopping flag plus a UDP socket that the waits poll beside their own socket.
 */
#include "win32/win32_loopback_server.hpp"

#include <ws2tcpip.h>

#include <algorithm>
#include <cctype>

#include "platform/win32/win32_winsock.hpp"

namespace md::win32::testing {
namespace {

using md::test::content_length;
using md::test::parse_request_head;
using md::test::response_head;

// A socket bound to `host` on a free port, with that port.
SOCKET bound_socket(int type, const std::string& host, std::uint16_t& port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) return INVALID_SOCKET;
  const SOCKET s = ::socket(AF_INET, type, 0);
  if (s == INVALID_SOCKET) return s;
  int size = sizeof address;
  // The zeroed port in the address lets the system choose one; getsockname then overwrites the
  // address with the port chosen.
  if (::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::closesocket(s);
    return INVALID_SOCKET;
  }
  port = ::ntohs(address.sin_port);
  return s;
}

}  // namespace

std::uint16_t closed_port() {
  // Without Winsock the answer is 9; a failed bind gives 0.
  if (!winsock_ready()) return 9;
  std::uint16_t port = 0;
  const SOCKET s = bound_socket(SOCK_STREAM, "127.0.0.1", port);
  if (s != INVALID_SOCKET) ::closesocket(s);  // bound, never listening, now free again
  return port;
}

LoopbackServer::LoopbackServer(std::string host) : host_(std::move(host)) {
  if (!winsock_ready()) return;
  std::uint16_t wake_port = 0;
  wake_ = bound_socket(SOCK_DGRAM, "127.0.0.1", wake_port);
  if (wake_ == INVALID_SOCKET) return;
  const SOCKET listener = bound_socket(SOCK_STREAM, host_, port_);
  if (listener == INVALID_SOCKET) return;
  if (::listen(listener, 64) != 0) {
    ::closesocket(listener);
    return;
  }
  // Set only once listen has succeeded, so after an earlier return ok() stays false. The thread
  // starts last because it reads the listener, and its connections read the handler.
  listener_ = listener;
  handler_ = [](const ReceivedRequest&) { return Reply::status_only(200, "ok"); };
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
  stopping_ = true;
  if (wake_ != INVALID_SOCKET) {
    // One datagram to the wake socket makes it readable for every waiting thread.
    sockaddr_in address{};
    int size = sizeof address;
    ::getsockname(wake_, reinterpret_cast<sockaddr*>(&address), &size);
    ::sendto(wake_, "x", 1, 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }
  // With the acceptor gone, no thread or connection can be added while the lists below are
  // handled.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    // The threads are moved out so that they can be joined without the lock, which each one needs
    // to remove its socket before it ends.
    threads.swap(threads_);
    // Ends a send that waits for a client that does not read.
    for (const SOCKET connection : open_) ::shutdown(connection, SD_BOTH);
  }
  for (auto& t : threads) t.join();
  if (listener_ != INVALID_SOCKET) ::closesocket(listener_);
  if (wake_ != INVALID_SOCKET) ::closesocket(wake_);
}

std::string LoopbackServer::base() const { return "http://" + authority(); }

std::string LoopbackServer::authority() const { return host_ + ":" + std::to_string(port_); }

void LoopbackServer::handle(Handler handler) {
  // A request whose handler was already copied in serve keeps the old one.
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

std::vector<ReceivedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t LoopbackServer::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

bool LoopbackServer::wait_requests(std::size_t count, std::chrono::milliseconds bound) const {
  std::unique_lock lock(mutex_);
  // The count is the total since the start: with 3 recorded, waiting for 3 returns at once and
  // waiting for 4 needs one more.
  return changed_.wait_for(lock, bound, [&] { return requests_.size() >= count; });
}

bool LoopbackServer::wait_readable(SOCKET connection, int bound_ms) const {
  WSAPOLLFD fds[2] = {{wake_, POLLRDNORM, 0}, {connection, POLLRDNORM, 0}};
  const int n = ::WSAPoll(fds, 2, bound_ms);
  // A stop wins even when the connection has data too. Nobody receives the wake datagram, so the
  // socket stays readable for later waits.
  if (n <= 0 || stopping_ || fds[0].revents != 0) return false;
  // Hang-ups and errors count as readable as well; the recv that follows reports them.
  return fds[1].revents != 0;
}

bool LoopbackServer::send_all(SOCKET connection, std::string_view bytes) const {
  while (!bytes.empty()) {
    if (stopping_) return false;
    // Pieces of at most 65536 bytes fit an int and let the stop flag be checked in between: 150000
    // bytes go as 65536, 65536 and 18928 if each send takes its whole piece.
    const int piece = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 16));
    const int n = ::send(connection, bytes.data(), piece, 0);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void LoopbackServer::accept_loop() {
  while (!stopping_) {
    WSAPOLLFD fds[2] = {{listener_, POLLRDNORM, 0}, {wake_, POLLRDNORM, 0}};
    if (::WSAPoll(fds, 2, -1) < 0 || stopping_ || fds[1].revents != 0) return;
    const SOCKET connection = ::accept(listener_, nullptr, nullptr);
    if (connection == INVALID_SOCKET) continue;
    std::lock_guard lock(mutex_);
    open_.push_back(connection);
    threads_.emplace_back([this, connection] {
      serve(connection);
      std::lock_guard closing(mutex_);
      // Removing and closing under one lock keeps the destructor from shutting down a handle that
      // is already closed and perhaps reused.
      open_.erase(std::find(open_.begin(), open_.end(), connection));
      ::closesocket(connection);
    });
  }
}

void LoopbackServer::serve(SOCKET connection) {
  std::string data;
  char buffer[8192];
  auto fill = [&]() -> bool {
    // The 15 seconds apply to each read, not to the whole request.
    if (!wait_readable(connection, 15000)) return false;
    const int n = ::recv(connection, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    data.append(buffer, static_cast<std::size_t>(n));
    return true;
  };
  // Waits until the server stops or the client goes away.
  auto hold_open = [&] {
    while (wait_readable(connection, -1)) {
      if (::recv(connection, buffer, sizeof buffer, 0) <= 0) return;
    }
  };
  std::size_t end = std::string::npos;
  // Searches from the start each time, so a blank line split between two reads is found.
  while ((end = data.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) return;
    // A TLS handshake (a record of type 22) gets the plain answer a plain server gives.
    if (data.front() == '\x16') {
      (void)send_all(connection, response_head(400, 0, {}));
      return;
    }
  }
  ReceivedRequest request = parse_request_head(std::string_view(data).substr(0, end));
  const std::size_t body_size = content_length(request);
  // With the blank line at 50 and a body of 10, this reads until 64 bytes are there; 4 is the
  // length of the separator.
  while (data.size() < end + 4 + body_size) {
    if (!fill()) return;
  }
  request.body = data.substr(end + 4, body_size);

  Handler handler;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    // The copy runs outside the lock, so a slow handler holds up no other connection and may
    // itself call the server's locking methods.
    handler = handler_;
  }
  changed_.notify_all();
  const Reply reply = handler(request);
  switch (reply.kind) {
    case Reply::Kind::Answer: {
      // A HEAD reply carries no body, yet the head is still built with the full body's size.
      const std::string body = request.method == "HEAD" ? std::string() : reply.body;
      if (!send_all(connection, response_head(reply.status, reply.body.size(), reply.headers) + body)) return;
      ::shutdown(connection, SD_SEND);
      hold_open();  // the client reads everything before the socket closes
      return;
    }
    case Reply::Kind::Hang:
      hold_open();
      return;
    case Reply::Kind::Close:
      return;
    case Reply::Kind::EndlessBody: {
      const std::string chunk(65536, '9');
      if (!send_all(connection, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")) return;
      // Ends when a send fails, because the client left or the destructor shut the socket down, or
      // when the stop flag is seen.
      while (send_all(connection, chunk)) {
      }
      return;
    }
    case Reply::Kind::HeadersThenHang:
      if (!send_all(connection, response_head(reply.status, 1000, reply.headers))) return;
      hold_open();
      return;
  }
}

}  // namespace md::win32::testing
