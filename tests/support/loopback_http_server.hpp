#pragma once

// A small HTTP/1.1 server on a loopback address for the network tests, on the system's
// sockets (BSD sockets, or Winsock on Windows). Each request is recorded and answered by
// a handler of the test: a status with headers and body, no answer at all (the connection
// stays open until the client or the server goes away), a closed connection, an endless
// body, or headers followed by silence. It serves as a plain HTTP proxy too: a proxied
// request simply arrives with an absolute address in its request line. A client that
// starts a TLS handshake gets a plain "400" and a closed connection. For the fault tests
// it can also break the exchange below HTTP (see Fault).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/http_exchange.hpp"

namespace md::test {

class LoopbackHttpServer {
 public:
  using Handler = std::function<Reply(const ReceivedRequest&)>;
#ifdef _WIN32
  using Socket = std::uintptr_t;  // SOCKET
#else
  using Socket = int;
#endif

  // Listens on `host` (an address of 127.0.0.0/8) and `port` (0: any free port). Check
  // ok() afterwards.
  explicit LoopbackHttpServer(std::string host = "127.0.0.1", std::uint16_t port = 0);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  [[nodiscard]] bool ok() const { return listener_ != kNoSocket; }
  // The system's error code of a failed bind or listen.
  [[nodiscard]] int error() const { return error_; }
  [[nodiscard]] const std::string& host() const { return host_; }
  [[nodiscard]] std::uint16_t port() const { return port_; }
  // "http://host:port" (":port" left out for port 80).
  [[nodiscard]] std::string base() const;
  // "host:port".
  [[nodiscard]] std::string authority() const;

  // Every request gets the handler's reply; the default answers 200 with "ok".
  void handle(Handler handler);

  // Misbehaviour of the connection itself, for every request from now on:
  //   Reset:   the request is read, then the connection is reset (RST, no answer);
  //   Trickle: the handler's reply is sent one byte a second;
  //   Garbage: bytes that are not HTTP at all, then the connection is closed.
  enum class Fault { None, Reset, Trickle, Garbage };
  void fault(Fault fault);

  [[nodiscard]] std::vector<ReceivedRequest> requests() const;
  [[nodiscard]] std::size_t request_count() const;
  // Waits until `count` requests have arrived; false when the bound passes first.
  bool wait_requests(std::size_t count, std::chrono::milliseconds bound = std::chrono::seconds(15)) const;
  // Connections that have been accepted and are not finished yet.
  [[nodiscard]] int open_connections() const;
  // Waits until no connection is open any more.
  bool wait_all_closed(std::chrono::milliseconds bound) const;

 private:
#ifdef _WIN32
  static constexpr Socket kNoSocket = ~Socket{0};  // INVALID_SOCKET
#else
  static constexpr Socket kNoSocket = -1;
#endif
  enum class Event { Readable, Stopping, TimedOut };

  void accept_loop();
  void serve(Socket connection);
  void answer(Socket connection, const ReceivedRequest& request, const Reply& reply, Fault fault);
  // Waits until `connection` is readable, the server stops or `bound_ms` passes (-1: no bound).
  Event wait_readable(Socket connection, int bound_ms) const;
  // Reads and drops what the client still sends until it goes away or the server stops
  // (true), or the bound passes (false).
  bool hold_open(Socket connection, std::chrono::milliseconds bound) const;
  bool send_all(Socket connection, std::string_view bytes) const;
  void send_endlessly(Socket connection) const;

  std::string host_;
  std::uint16_t port_ = 0;
  Socket listener_ = kNoSocket;
  Socket wake_ = kNoSocket;  // a datagram socket that becomes readable when the server stops
  int error_ = 0;
  std::atomic<bool> stopping_{false};

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Handler handler_;
  Fault fault_ = Fault::None;
  std::vector<ReceivedRequest> requests_;
  std::vector<std::thread> threads_;
  std::vector<Socket> open_;  // connections not yet closed, shut down when the server stops
  std::thread acceptor_;
};

// A port on 127.0.0.1 where nothing listens (it was free a moment ago).
std::uint16_t closed_port();

// A free-looking loopback address 127.a.b.c for a server on a fixed port (such as 80).
std::string random_loopback_host();

}  // namespace md::test
