#include "platform/posix/posix_single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "core/context/product.hpp"
#include "platform/posix/posix_files.hpp"

namespace md::posix {
namespace {

constexpr std::string_view kShowRequest = "show\n";

std::string default_socket_path() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') runtime = std::getenv("TMPDIR");
  if (runtime == nullptr || *runtime == '\0') runtime = "/tmp";
  return std::string(runtime) + "/" + std::string(kAppIdentifier) + ".sock";
}

bool fill_address(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Asks the running copy to show its window. It may still be setting up its socket, so
// connecting is retried for a short while.
void notify_running_copy(const std::string& path) {
  sockaddr_un address{};
  if (!fill_address(path, address)) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < deadline) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API takes a generic address
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      (void)write_all(fd, kShowRequest);
      // Wait until the running copy has taken the request (it closes the connection).
      char byte = 0;
      pollfd waiting{fd, POLLIN, 0};
      if (::poll(&waiting, 1, 3000) > 0) (void)::read(fd, &byte, 1);
      ::close(fd);
      return;
    }
    ::close(fd);
    ::usleep(20'000);  // the first copy is between taking its lock and listening
  }
}

}  // namespace

SocketSingleInstance::SocketSingleInstance() : SocketSingleInstance(default_socket_path()) {}

SocketSingleInstance::SocketSingleInstance(std::string socket_path) : socket_path_(std::move(socket_path)) {}

SocketSingleInstance::~SocketSingleInstance() {
  stopping_ = true;
  if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
  if (server_.joinable()) server_.join();
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(socket_path_.c_str());
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

bool SocketSingleInstance::acquire(std::function<void()> on_second_start) {
  const std::string lock_path = socket_path_ + ".lock";
  lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd_ < 0) return true;  // no guard possible: run unguarded rather than not at all
  if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock_fd_);
    lock_fd_ = -1;
    notify_running_copy(socket_path_);
    return false;
  }
  sockaddr_un address{};
  if (!fill_address(socket_path_, address)) return true;
  ::unlink(socket_path_.c_str());  // left behind by a copy that did not end in order
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API takes a generic address
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 8) != 0) {
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
    return true;
  }
  server_ = std::thread([this, callback = std::move(on_second_start)] { serve(callback); });
  return true;
}

void SocketSingleInstance::serve(std::function<void()> on_second_start) {
  while (!stopping_) {
    const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR) continue;
      return;
    }
    char buffer[16];
    pollfd waiting{client, POLLIN, 0};
    ssize_t n = 0;
    if (::poll(&waiting, 1, 2000) > 0) n = ::read(client, buffer, sizeof buffer);
    if (n > 0 && std::string_view(buffer, static_cast<std::size_t>(n)).starts_with("show")) on_second_start();
    ::close(client);
  }
}

}  // namespace md::posix
