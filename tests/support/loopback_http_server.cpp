/*
 * Accepts loopback connections and serves one request on each, every connection on its own thread.
 * The constructor binds the wake socket and the listener and starts accept_loop; serve then reads
 * and records a request, and answer plays out the handler's reply or the fault. mutex_ guards the
 * handler, the fault, the recorded requests, the threads and the open connections, and changed_
 * wakes the tests waiting on them. To stop, the destructor sets stopping_ and sends wake_ a
 * datagram that is never read, so the socket stays readable for every thread that polls it.
 */
#include "support/loopback_http_server.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/win32/win32_winsock.hpp"
#else
#include <poll.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <cerrno>
#include <random>

namespace md::test {
namespace {

// The little the server needs from the two socket interfaces.
#ifdef _WIN32
using PollEntry = WSAPOLLFD;
using AddressLength = int;
constexpr short kCanRead = POLLRDNORM;
constexpr short kCanWrite = POLLWRNORM;
constexpr int kSendFlags = 0;
constexpr int kNoWait = 0;  // the socket blocks; the server's end shuts it down
constexpr int kShutBoth = SD_BOTH;
constexpr int kShutSend = SD_SEND;
bool sockets_ready() { return win32::winsock_ready(); }
int poll_sockets(PollEntry* entries, int count, int bound_ms) {
  return ::WSAPoll(entries, static_cast<ULONG>(count), bound_ms);
}
int last_socket_error() { return ::WSAGetLastError(); }
// Winsock takes the size as an int; the callers here pass at most 65536 bytes.
long long send_some(LoopbackHttpServer::Socket s, const char* data, std::size_t size, int flags) {
  return ::send(s, data, static_cast<int>(size), flags);
}
bool interrupted() { return false; }
bool would_block() { return ::WSAGetLastError() == WSAEWOULDBLOCK; }
void close_socket(LoopbackHttpServer::Socket s) { ::closesocket(s); }
LoopbackHttpServer::Socket open_socket(int type) { return ::socket(AF_INET, type, 0); }
LoopbackHttpServer::Socket accept_connection(LoopbackHttpServer::Socket listener) {
  return ::accept(listener, nullptr, nullptr);
}
#else
using PollEntry = pollfd;
using AddressLength = socklen_t;
constexpr short kCanRead = POLLIN;
constexpr short kCanWrite = POLLOUT;
// Without this flag, sending to a client that has gone away would raise SIGPIPE, which by default
// ends the whole test process.
constexpr int kSendFlags = MSG_NOSIGNAL;
// Makes a single send non-blocking while the socket itself stays blocking.
constexpr int kNoWait = MSG_DONTWAIT;
constexpr int kShutBoth = SHUT_RDWR;
constexpr int kShutSend = SHUT_WR;
bool sockets_ready() { return true; }
int poll_sockets(PollEntry* entries, int count, int bound_ms) {
  return ::poll(entries, static_cast<nfds_t>(count), bound_ms);
}
int last_socket_error() { return errno; }
long long send_some(LoopbackHttpServer::Socket s, const char* data, std::size_t size, int flags) {
  return ::send(s, data, size, flags);
}
bool interrupted() { return errno == EINTR; }
bool would_block() { return errno == EAGAIN || errno == EWOULDBLOCK; }
void close_socket(LoopbackHttpServer::Socket s) { ::close(s); }
// Not inherited by the programs the tests start.
LoopbackHttpServer::Socket open_socket(int type) { return ::socket(AF_INET, type | SOCK_CLOEXEC, 0); }
LoopbackHttpServer::Socket accept_connection(LoopbackHttpServer::Socket listener) {
  return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}
#endif

// All bits set: -1 where Socket is an int, the largest value where it is unsigned. It equals the
// class's own kNoSocket, so a failed bound_socket can be stored straight in a member.
constexpr auto kNoSocket = static_cast<LoopbackHttpServer::Socket>(~LoopbackHttpServer::Socket{0});
bool valid(LoopbackHttpServer::Socket s) {
#ifdef _WIN32
  // Socket is unsigned here, so a test for s >= 0 would accept everything.
  return s != kNoSocket;
#else
  return s >= 0;
#endif
}

// A socket bound to `host`:`port` (0: a free port), with the port it got; the system's
// error code otherwise.
LoopbackHttpServer::Socket bound_socket(int type, const std::string& host, std::uint16_t& port, int& error) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  // A host that is not a dotted IPv4 address fails before any socket is opened, so there is
  // nothing to close.
  if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
    error = EINVAL;
    return kNoSocket;
  }
  const LoopbackHttpServer::Socket s = open_socket(type);
  if (!valid(s)) {
    error = last_socket_error();
    return kNoSocket;
  }
#ifndef _WIN32
  // A fixed port is free again at once after an earlier test's server (on Windows this
  // option would let two servers share a port instead).
  const int one = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
#endif
  AddressLength size = sizeof address;
  // getsockname overwrites address with what was really bound, which is how a request for port 0
  // learns its port.
  if (::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    // The error is read before the socket is closed, since closing may replace it.
    error = last_socket_error();
    close_socket(s);
    return kNoSocket;
  }
  port = ntohs(address.sin_port);
  return s;
}

// What a server of some other protocol might say first: binary, a few words, line ends.
constexpr char kGarbage[] = "\x16\x03\x01\x00\x2a\xff\xfe not a web server \x00\x01\r\n\r\n";

}  // namespace

std::uint16_t closed_port() {
  // Without sockets no port can be probed, so a fixed number is returned.
  if (!sockets_ready()) return 9;
  std::uint16_t port = 0;
  int error = 0;
  const LoopbackHttpServer::Socket s = bound_socket(SOCK_STREAM, "127.0.0.1", port, error);
  if (valid(s)) close_socket(s);  // bound, never listening, now free again
  return port;
}

std::string random_loopback_host() {
  std::random_device seed;
  std::mt19937 gen(seed());
  // Leaves out 0 and 255, so a host looks like 127.17.203.5.
  std::uniform_int_distribution<int> part(1, 254);
  return "127." + std::to_string(part(gen)) + "." + std::to_string(part(gen)) + "." + std::to_string(part(gen));
}

// A failure at any step returns with listener_ still unset, which is what ok() tests. The
// destructor copes with such a half-built server by checking each socket and the thread.
LoopbackHttpServer::LoopbackHttpServer(std::string host, std::uint16_t port) : host_(std::move(host)) {
  if (!sockets_ready()) return;
  std::uint16_t wake_port = 0;
  wake_ = bound_socket(SOCK_DGRAM, "127.0.0.1", wake_port, error_);
  if (!valid(wake_)) return;
  port_ = port;
  const Socket listener = bound_socket(SOCK_STREAM, host_, port_, error_);
  if (!valid(listener)) return;
  if (::listen(listener, 64) != 0) {
    error_ = last_socket_error();
    close_socket(listener);
    return;
  }
  // listener_ and handler_ are set before the thread starts, because accept_loop reads listener_
  // without a lock.
  listener_ = listener;
  handler_ = [](const ReceivedRequest&) { return Reply::status_only(200, "ok"); };
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  // Set before the datagram goes out, so a thread woken by it already sees the flag.
  stopping_ = true;
  if (valid(wake_)) {
    // One datagram to the wake socket makes it readable for every waiting thread.
    sockaddr_in address{};
    AddressLength size = sizeof address;
    ::getsockname(wake_, reinterpret_cast<sockaddr*>(&address), &size);
    ::sendto(wake_, "x", 1, 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }
  // The acceptor ends first; after that no thread can be added to threads_ or connection to open_,
  // and the swap below catches them all.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    // The threads are moved out and joined without the lock, since each one needs mutex_ to remove
    // its connection; joining under the lock would deadlock.
    threads.swap(threads_);
    // Ends a send that waits for a client that does not read.
    for (const Socket connection : open_) ::shutdown(connection, kShutBoth);
  }
  for (auto& t : threads) t.join();
  // The sockets are closed last because the threads poll them until they are joined.
  if (valid(listener_)) close_socket(listener_);
  if (valid(wake_)) close_socket(wake_);
}

std::string LoopbackHttpServer::base() const {
  return "http://" + host_ + (port_ == 80 ? std::string() : ":" + std::to_string(port_));
}

std::string LoopbackHttpServer::authority() const { return host_ + ":" + std::to_string(port_); }

void LoopbackHttpServer::handle(Handler handler) {
  std::lock_guard lock(mutex_);
  // A request that has already copied the old handler still finishes with it.
  handler_ = std::move(handler);
}

void LoopbackHttpServer::fault(Fault fault) {
  std::lock_guard lock(mutex_);
  fault_ = fault;
}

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
  // Counts every request since the server started: after two earlier ones, a test waits for 3 to
  // see the next.
  return changed_.wait_for(lock, bound, [&] { return requests_.size() >= count; });
}

int LoopbackHttpServer::open_connections() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(open_.size());
}

bool LoopbackHttpServer::wait_all_closed(std::chrono::milliseconds bound) const {
  std::unique_lock lock(mutex_);
  // True at once when no connection is open, even if none was ever made.
  return changed_.wait_for(lock, bound, [&] { return open_.empty(); });
}

void LoopbackHttpServer::accept_loop() {
  while (!stopping_) {
    PollEntry entries[2] = {{listener_, kCanRead, 0}, {wake_, kCanRead, 0}};
    // There is no time bound, so only a connection, the wake socket or an error ends this wait.
    if (poll_sockets(entries, 2, -1) < 0) {
      if (interrupted()) continue;
      return;
    }
    if (stopping_ || entries[1].revents != 0) return;
    const Socket connection = accept_connection(listener_);
    if (!valid(connection)) continue;
    std::lock_guard lock(mutex_);
    // The connection is listed before its thread starts, so the erase at the thread's end always
    // finds it.
    open_.push_back(connection);
    threads_.emplace_back([this, connection] {
      serve(connection);
      {
        std::lock_guard closing(mutex_);
        // Removed and closed under one lock: the system may reuse the number after the close, and
        // the destructor must not shut down a stranger's socket through a stale entry.
        open_.erase(std::find(open_.begin(), open_.end(), connection));
        close_socket(connection);
      }
      changed_.notify_all();
    });
  }
}

LoopbackHttpServer::Event LoopbackHttpServer::wait_readable(Socket connection, int bound_ms) const {
  PollEntry entries[2] = {{wake_, kCanRead, 0}, {connection, kCanRead, 0}};
  while (true) {
    const int n = poll_sockets(entries, 2, bound_ms);
    if (n < 0 && interrupted()) continue;
    // Stopping is checked before the connection, so it wins even when bytes are waiting. A hang-up
    // or socket error counts as Readable, and the caller's recv then reports it.
    if (stopping_ || n < 0 || entries[0].revents != 0) return Event::Stopping;
    return n == 0 ? Event::TimedOut : Event::Readable;
  }
}

bool LoopbackHttpServer::hold_open(Socket connection, std::chrono::milliseconds bound) const {
  // max() means no bound; adding it to the current time would overflow, so it becomes a poll bound
  // of -1 instead.
  const bool forever = bound == std::chrono::milliseconds::max();
  const auto until = std::chrono::steady_clock::now() + (forever ? std::chrono::milliseconds(0) : bound);
  char buffer[4096];
  while (true) {
    // Measured against a fixed end, so data from the client does not extend the wait: with a bound
    // of 5000 ms and bytes after 1200 ms, 3800 ms remain. Rounding up keeps a last fraction of a
    // millisecond from becoming a series of polls with bound 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    switch (wait_readable(connection, forever ? -1 : static_cast<int>(std::max<long long>(left.count(), 0)))) {
      case Event::Stopping:
        return true;
      case Event::TimedOut:
        return false;
      case Event::Readable:
        if (::recv(connection, buffer, sizeof buffer, 0) <= 0) return true;  // the client went away
        break;
    }
  }
}

bool LoopbackHttpServer::send_all(Socket connection, std::string_view bytes) const {
  while (!bytes.empty()) {
    if (stopping_) return false;
    // A send may take only part of the bytes, so the loop drops what went out and goes on. The cap
    // lets stopping_ be checked between pieces: 200000 bytes need at least four sends.
    const long long n = send_some(connection, bytes.data(), std::min<std::size_t>(bytes.size(), 1 << 16), kSendFlags);
    if (n < 0 && interrupted()) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Sends until the client goes away or the server stops, never waiting long for room to send.
void LoopbackHttpServer::send_endlessly(Socket connection) const {
  // All bytes are the same, so a partial send needs no record of where it stopped.
  const std::string chunk(65536, '9');
  while (!stopping_) {
    PollEntry entries[2] = {{connection, kCanWrite, 0}, {wake_, kCanRead, 0}};
    if (poll_sockets(entries, 2, 1000) < 0 && !interrupted()) return;
    if (entries[1].revents != 0 || (entries[0].revents & (POLLERR | POLLHUP)) != 0) return;
    if ((entries[0].revents & kCanWrite) == 0) continue;
    // Room reported by poll may be less than a whole chunk. Where kNoWait has an effect, the send
    // takes what fits and returns instead of blocking.
    const long long n = send_some(connection, chunk.data(), chunk.size(), kSendFlags | kNoWait);
    if (n < 0 && !interrupted() && !would_block()) return;
  }
}

void LoopbackHttpServer::serve(Socket connection) {
  std::string data;
  char buffer[8192];
  // Appends the next bytes to data; false when the client closes, stays silent for 15 seconds or
  // the server stops. serve then returns without recording the request.
  auto fill = [&]() -> bool {
    while (true) {
      if (wait_readable(connection, 15000) != Event::Readable) return false;
      const auto n = ::recv(connection, buffer, sizeof buffer, 0);
      if (n < 0 && interrupted()) continue;
      if (n <= 0) return false;
      data.append(buffer, static_cast<std::size_t>(n));
      return true;
    }
  };
  std::size_t end = std::string::npos;
  // Searches all the data each time, because the blank line may be split between two reads.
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
  // The 4 is the blank line's "\r\n\r\n": a head of 40 bytes with a Content-Length of 5 needs 49
  // bytes. Part of the body may already have come with the head.
  while (data.size() < end + 4 + body_size) {
    if (!fill()) return;
  }
  request.body = data.substr(end + 4, body_size);

  Handler handler;
  Fault fault = Fault::None;
  {
    std::lock_guard lock(mutex_);
    // Recorded before the reply is made, so wait_requests also sees requests that are never
    // answered.
    requests_.push_back(request);
    // Copied so that the handler runs without the lock; it may then call the server's own methods,
    // and a slow one does not hold up other connections.
    handler = handler_;
    fault = fault_;
  }
  changed_.notify_all();
  // The handler runs under every fault, even Reset and Garbage, which ignore its reply.
  answer(connection, request, handler(request), fault);
}

void LoopbackHttpServer::answer(Socket connection, const ReceivedRequest& request, const Reply& reply, Fault fault) {
  constexpr auto kForever = std::chrono::milliseconds::max();
  // A HEAD reply carries no body, yet its Content-Length still gives the size the body would have
  // had.
  const std::string body = request.method == "HEAD" ? std::string() : reply.body;
  // Each fault returns from here, so the reply's kind matters only under Fault::None.
  switch (fault) {
    case Fault::None:
      break;
    case Fault::Reset: {
      // Closing with a zero linger time sends RST instead of FIN.
      linger hard{};
      hard.l_onoff = 1;
      hard.l_linger = 0;
      ::setsockopt(connection, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
      // Returning is enough: the connection's thread closes the socket once serve is done.
      return;
    }
    case Fault::Trickle: {
      const std::string bytes = response_head(reply.status, reply.body.size(), reply.headers) + body;
      for (const char c : bytes) {
        if (!send_all(connection, std::string_view(&c, 1))) return;
        // Serves as the one-second pause: false means the time passed, true that the client left
        // or the server is stopping.
        if (hold_open(connection, std::chrono::milliseconds(1000))) return;
      }
      return;
    }
    // The length is passed explicitly because kGarbage contains zero bytes; the - 1 drops only the
    // terminator.
    case Fault::Garbage:
      // A binary greeting of some other protocol, with line ends, but no status line.
      (void)send_all(connection, std::string_view(kGarbage, sizeof kGarbage - 1));
      ::shutdown(connection, kShutSend);
      (void)hold_open(connection, std::chrono::milliseconds(5000));
      return;
  }
  switch (reply.kind) {
    case Reply::Kind::Answer:
      if (!send_all(connection, response_head(reply.status, reply.body.size(), reply.headers) + body)) return;
      ::shutdown(connection, kShutSend);
      // Let the client read everything before the socket closes.
      (void)hold_open(connection, std::chrono::milliseconds(5000));
      return;
    case Reply::Kind::Hang:
      (void)hold_open(connection, kForever);
      return;
    case Reply::Kind::Close:
      return;
    // The head has no Content-Length, so the body would end only when the connection closes, and
    // the JSON string it opens is never finished.
    case Reply::Kind::EndlessBody:
      if (send_all(connection,
                   "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n{\"version\":\"")) {
        send_endlessly(connection);
      }
      return;
    case Reply::Kind::HeadersThenHang:
      // Promises 1000 bytes of body and sends none, so a client that trusts the head keeps
      // waiting.
      if (send_all(connection, response_head(reply.status, 1000, reply.headers))) (void)hold_open(connection, kForever);
      return;
  }
}

}  // namespace md::test
