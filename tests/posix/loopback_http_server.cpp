/*
 * Accepts connections on one thread and serves each on a thread of its own, where a single request
 * is read, recorded, passed to the test's handler and answered, or broken on purpose, before the
 * connection closes. The handler, the fault, the recorded requests and the thread list are shared
 * under one mutex, and a condition variable wakes tests that wait for progress. Shutdown writes
 * one byte to a pipe that nobody reads, so the pipe stays readable and wakes the poll of each
 * thread. The threads are joined before the descriptors they use are closed.
 */
#include "posix/loopback_http_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace md::test {
namespace {

// send() may take only part of the bytes, so the rest is offered again until none is left.
// MSG_NOSIGNAL turns a closed connection into an error return; otherwise SIGPIPE could end the
// whole test process.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// What a server of some other protocol might say first: binary, a few words, line ends.
constexpr char kGarbage[] = "\x16\x03\x01\x00\x2a\xff\xfe not a web server \x00\x01\r\n\r\n";

}  // namespace

std::string random_loopback_host() {
  std::random_device seed;
  std::mt19937 gen(seed());
  std::uniform_int_distribution<int> part(1, 254);
  return "127." + std::to_string(part(gen)) + "." + std::to_string(part(gen)) + "." + std::to_string(part(gen));
}

// A failure leaves listen_fd_ at -1, so ok() is false and no thread has been started; the
// destructor copes with whatever was opened until then.
LoopbackHttpServer::LoopbackHttpServer(std::string host, std::uint16_t port) : host_(std::move(host)) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    error_ = errno;
    return;
  }
  wake_read_ = pipe_fds[0];
  wake_write_ = pipe_fds[1];

  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error_ = errno;
    return;
  }
  // Lets a fixed port be bound again while old connections to it are still in TIME_WAIT.
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (::inet_pton(AF_INET, host_.c_str(), &addr.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
    error_ = errno;
    ::close(fd);
    return;
  }
  // For port 0 the kernel chose the port during bind, so the real one is read back for port() and
  // base().
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // The descriptor and the default handler are set before the acceptor starts, because its threads
  // use both.
  listen_fd_ = fd;
  handler_ = [](const ReceivedRequest&) { return Reply::status_only(200, "ok"); };
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  // Set before the byte is written, so that a thread woken by the pipe finds the flag already
  // true.
  stopping_ = true;
  if (wake_write_ >= 0) (void)!::write(wake_write_, "x", 1);
  // Once the acceptor has ended, no further thread can be added to threads_.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> threads;
  {
    // The list is taken out under the lock but joined without it: a serving thread may still need
    // the mutex to record its request, and joining while holding it would deadlock.
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
  // Closed last, since the threads poll these descriptors until they end.
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (wake_read_ >= 0) ::close(wake_read_);
  if (wake_write_ >= 0) ::close(wake_write_);
}

std::string LoopbackHttpServer::base() const {
  return "http://" + host_ + (port_ == 80 ? std::string() : ":" + std::to_string(port_));
}

void LoopbackHttpServer::handle(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void LoopbackHttpServer::fault(Fault fault) {
  std::lock_guard lock(mutex_);
  fault_ = fault;
}

// Returns a copy, so a test can go through it while further requests arrive.
std::vector<ReceivedRequest> LoopbackHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t LoopbackHttpServer::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

bool LoopbackHttpServer::wait_requests(std::size_t count, std::chrono::milliseconds bound) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, bound, [&] { return requests_.size() >= count; });
}

bool LoopbackHttpServer::wait_all_closed(std::chrono::milliseconds bound) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, bound, [&] { return open_connections_.load() == 0; });
}

void LoopbackHttpServer::accept_loop() {
  while (!stopping_) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (stopping_ || (fds[1].revents & POLLIN) != 0) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Counted before the thread starts, so an accepted connection is never missing from
    // open_connections().
    ++open_connections_;
    std::lock_guard lock(mutex_);
    // Threads are kept for the destructor to join; finished ones stay in the list until then.
    threads_.emplace_back([this, fd] {
      serve(fd);
      ::close(fd);
      --open_connections_;
      changed_.notify_all();
    });
  }
}

bool LoopbackHttpServer::wait_for_stop(int fd, std::chrono::milliseconds bound) const {
  // Returns when the server stops, the peer goes away (fd readable at its end) or the bound passes.
  pollfd fds[2] = {{wake_read_, POLLIN, 0}, {fd, POLLIN, 0}};
  const int n = ::poll(fds, fd >= 0 ? 2 : 1, static_cast<int>(bound.count()));
  if (stopping_ || (n > 0 && (fds[0].revents & POLLIN) != 0)) return true;
  if (n > 0 && fd >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
    char c;
    // Readable can mean more data or the end of the stream. MSG_PEEK tells them apart without
    // taking the byte away.
    if (::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) return true;  // the client closed
  }
  return false;
}

void LoopbackHttpServer::serve(int fd) {
  std::string data;
  char buffer[8192];
  // Appends whatever has arrived to `data`. It gives up after 15 seconds of silence, on shutdown,
  // and when the client closes; serve() then returns without recording the request.
  auto fill = [&]() -> bool {
    while (true) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake_read_, POLLIN, 0}};
      if (::poll(fds, 2, 15000) <= 0 || stopping_ || (fds[1].revents & POLLIN) != 0) return false;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data.append(buffer, static_cast<std::size_t>(n));
      return true;
    }
  };
  std::size_t end = std::string::npos;
  // The whole text is searched after each read, so a blank line split between two reads is still
  // found.
  while ((end = data.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) return;
  }
  ReceivedRequest request = parse_request_head(std::string_view(data).substr(0, end));
  const std::size_t body_size = content_length(request);
  // The body starts 4 bytes after `end`, behind the blank line. With `end` at 100 and a length of
  // 20, reading goes on until 124 bytes are there.
  while (data.size() < end + 4 + body_size) {
    if (!fill()) return;
  }
  request.body = data.substr(end + 4, body_size);

  Handler handler;
  Fault fault = Fault::None;
  {
    // The handler is copied and then called without the lock, so a slow one does not hold up other
    // connections and it may call requests() itself.
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    handler = handler_;
    fault = fault_;
  }
  // Comes before the handler runs, so wait_requests() returns even when the handler blocks.
  changed_.notify_all();
  const Reply reply = handler(request);
  switch (fault) {
    case Fault::None:
      break;
    case Fault::Reset: {
      // Closing with a zero linger time sends RST instead of FIN.
      const linger hard{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      return;
    }
    case Fault::Trickle: {
      const std::string body = request.method == "HEAD" ? std::string() : reply.body;
      const std::string bytes = response_head(reply.status, reply.body.size(), reply.headers) + body;
      for (const char c : bytes) {
        if (!send_all(fd, std::string_view(&c, 1))) return;
        // Serves as the pause between two bytes, so a response of 120 bytes takes about two
        // minutes unless the client leaves or the server stops.
        if (wait_for_stop(fd, std::chrono::milliseconds(1000))) return;
      }
      return;
    }
    case Fault::Garbage:
      // A binary greeting of some other protocol, with line ends, but no status line.
      (void)send_all(fd, std::string_view(kGarbage, sizeof kGarbage - 1));
      ::shutdown(fd, SHUT_WR);
      (void)wait_for_stop(fd, std::chrono::milliseconds(5000));
      return;
  }
  switch (reply.kind) {
    case Reply::Kind::Answer: {
      // A HEAD answer has no body, yet its head is still built with the size the body would have.
      const std::string body = request.method == "HEAD" ? std::string() : reply.body;
      (void)send_all(fd, response_head(reply.status, reply.body.size(), reply.headers) + body);
      ::shutdown(fd, SHUT_WR);
      // Let the client read everything before the socket closes.
      (void)wait_for_stop(fd, std::chrono::milliseconds(5000));
      return;
    }
    case Reply::Kind::Hang:
      while (!wait_for_stop(fd, std::chrono::milliseconds(60000))) {
      }
      return;
    case Reply::Kind::Close:
      return;
    case Reply::Kind::EndlessBody: {
      if (!send_all(fd,
                    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n{\"version\":\""))
        return;
      // Sends until the client goes away or the server stops, never blocking for long.
      const std::string chunk(65536, '9');
      // A client that stops reading must not block this thread, or the destructor would wait for
      // it. Room in the socket may be less than a chunk, hence MSG_DONTWAIT; a partial send does
      // no harm as the chunk is one repeated digit.
      while (!stopping_) {
        pollfd fds[2] = {{fd, POLLOUT, 0}, {wake_read_, POLLIN, 0}};
        if (::poll(fds, 2, 1000) < 0 && errno != EINTR) return;
        if ((fds[1].revents & POLLIN) != 0 || (fds[0].revents & (POLLERR | POLLHUP)) != 0) return;
        if ((fds[0].revents & POLLOUT) == 0) continue;
        const ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return;
      }
      return;
    }
    case Reply::Kind::HeadersThenHang:
      // The head is built for a body of 1000 bytes of which none follows, so the client is left
      // waiting for it.
      if (!send_all(fd, response_head(reply.status, 1000, reply.headers))) return;
      while (!wait_for_stop(fd, std::chrono::milliseconds(60000))) {
      }
      return;
  }
}

}  // namespace md::test
