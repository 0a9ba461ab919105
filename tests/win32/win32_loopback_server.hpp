#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for the network tests, on Winsock. Each request
// is recorded and answered by a handler of the test: a status with headers and body, no
// answer at all (the connection stays open until the server goes away), a closed
// connection, an endless body, or headers followed by silence. It serves as a plain HTTP
// proxy too: a proxied request simply arrives with an absolute address in its request line.
// A client that starts a TLS handshake gets a plain "400" and a closed connection.

#include <winsock2.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/http_exchange.hpp"

namespace md::win32::testing {

using md::test::ReceivedRequest;
using md::test::Reply;

class LoopbackServer {
 public:
  using Handler = std::function<Reply(const ReceivedRequest&)>;

  // Listens on `host` (an address of 127.0.0.0/8) on a free port. Check ok() afterwards.
  explicit LoopbackServer(std::string host = "127.0.0.1");
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  [[nodiscard]] bool ok() const { return listener_ != INVALID_SOCKET; }
  [[nodiscard]] std::uint16_t port() const { return port_; }
  // "http://host:port".
  [[nodiscard]] std::string base() const;
  // "host:port".
  [[nodiscard]] std::string authority() const;

  // Every request gets the handler's reply; the default answers 200 with "ok".
  void handle(Handler handler);

  [[nodiscard]] std::vector<ReceivedRequest> requests() const;
  [[nodiscard]] std::size_t request_count() const;
  // Waits until `count` requests have arrived; false when the bound passes first.
  bool wait_requests(std::size_t count, std::chrono::milliseconds bound = std::chrono::seconds(15)) const;

 private:
  void accept_loop();
  void serve(SOCKET connection);
  // Waits until the socket is readable (true) or the server stops or the bound passes.
  bool wait_readable(SOCKET connection, int bound_ms) const;
  bool send_all(SOCKET connection, std::string_view bytes) const;

  std::string host_;
  SOCKET listener_ = INVALID_SOCKET;
  SOCKET wake_ = INVALID_SOCKET;  // a UDP socket that becomes readable when the server stops
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Handler handler_;
  std::vector<ReceivedRequest> requests_;
  std::vector<std::thread> threads_;
  std::vector<SOCKET> open_;  // connections not yet closed, shut down when the server stops
  std::thread acceptor_;
};

// A port on 127.0.0.1 where nothing listens (it was free a moment ago).
std::uint16_t closed_port();

}  // namespace md::win32::testing
