#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "core/ports/single_instance.hpp"

namespace md::posix {

// The running copy holds an exclusive lock on "<socket>.lock" and listens on the UNIX
// socket com.morrowdesk.installer.sock in $XDG_RUNTIME_DIR (else the temporary directory).
// A later copy finds the lock taken, connects and asks the first to show its window. A
// socket left behind by a crashed copy is replaced, since its lock died with it.
class SocketSingleInstance final : public SingleInstance {
 public:
  SocketSingleInstance();
  explicit SocketSingleInstance(std::string socket_path);
  ~SocketSingleInstance() override;
  SocketSingleInstance(const SocketSingleInstance&) = delete;
  SocketSingleInstance& operator=(const SocketSingleInstance&) = delete;

  bool acquire(std::function<void()> on_second_start) override;

  [[nodiscard]] const std::string& socket_path() const { return socket_path_; }

 private:
  void serve(std::function<void()> on_second_start);

  std::string socket_path_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread server_;
};

}  // namespace md::posix
