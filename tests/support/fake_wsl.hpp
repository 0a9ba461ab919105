#pragma once

// WSL and PowerShell as the program meets them: a distribution where Morrowdesk is
// installed or not, a server that comes up some probes after its launch and goes away
// when stopped, and an install script whose run the test scripts.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "support/fake_network.hpp"
#include "support/fake_processes.hpp"

namespace md::test {

class FakeWsl {
 public:
  explicit FakeWsl(FakeTcp& tcp, std::uint16_t port = 7070) : tcp_(tcp), port_(port) {}

  std::atomic<bool> installed{false};
  std::atomic<int> probes_until_up{1};            // probes after a launch until the pid file appears
  std::atomic<bool> launch_exits{false};          // the launched shell ends at once ...
  std::atomic<std::int32_t> launch_exit_code{1};  // ... with this code
  std::atomic<bool> ignores_stop{false};
  std::atomic<bool> wsl_missing{false};  // wsl cannot be started at all

  // What the install script does; by default it installs Morrowdesk and exits with 0.
  void on_install(std::function<FakeRun(const ProcessSpec&)> run);

  // The server is up right now (pid file present, port accepting).
  void server_up();
  void server_down();
  [[nodiscard]] bool running() const;

  // The script to hand to FakeProcesses.
  FakeProcesses::Script script();

 private:
  FakeRun answer(const ProcessSpec& spec);

  FakeTcp& tcp_;
  std::uint16_t port_;
  mutable std::mutex mutex_;
  bool up_ = false;
  int launched_countdown_ = -1;  // probes left until a launched server is up; -1: none launched
  std::function<FakeRun(const ProcessSpec&)> install_;
};

}  // namespace md::test
