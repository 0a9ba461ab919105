#pragma once

// A small HTTP/1.1 server on a loopback address for the network tests. Each request is
// recorded and answered by a handler of the test: a status and body, no answer at all
// (the connection stays open until the server goes away), a closed connection, an
// endless body, or headers followed by silence. It serves as a plain HTTP proxy too: a
// proxied request simply arrives with an absolute address in its request line. For the
// fault tests it can also break the exchange below HTTP (see Fault).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/http_exchange.hpp"

namespace md::test {

class LoopbackHttpServer {
 public:
  using Handler = std::function<Reply(const ReceivedRequest&)>;

  // Listens on `host`:`port` (port 0: any free port). Check ok() afterwards.
  explicit LoopbackHttpServer(std::string host = "127.0.0.1", std::uint16_t port = 0);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  [[nodiscard]] bool ok() const { return listen_fd_ >= 0; }
  // errno of a failed bind or listen.
  [[nodiscard]] int error() const { return error_; }
  [[nodiscard]] const std::string& host() const { return host_; }
  [[nodiscard]] std::uint16_t port() const { return port_; }
  // "http://host:port" (":port" left out for port 80).
  [[nodiscard]] std::string base() const;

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
  [[nodiscard]] int open_connections() const { return open_connections_.load(); }
  // Waits until no connection is open any more.
  bool wait_all_closed(std::chrono::milliseconds bound) const;

 private:
  void accept_loop();
  void serve(int fd);
  bool wait_for_stop(int fd, std::chrono::milliseconds bound) const;  // true when stopping

  std::string host_;
  std::uint16_t port_ = 0;
  int listen_fd_ = -1;
  int error_ = 0;
  int wake_read_ = -1;
  int wake_write_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<int> open_connections_{0};

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Handler handler_;
  Fault fault_ = Fault::None;
  std::vector<ReceivedRequest> requests_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

// A free-looking loopback address 127.a.b.c for a server on a fixed port (such as 80).
std::string random_loopback_host();

}  // namespace md::test
