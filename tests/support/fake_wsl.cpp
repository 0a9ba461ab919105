/*
 * Answers the wsl and powershell commands of a test by looking for known pieces in the script
 * text. A launch only arms a countdown; later probes for the pid file run it down, then mark the
 * server up and open its port on the fake network. A pkill or server_down undoes both. The mutex
 * guards the server state and the install handler, while the public switches are atomics.
 */
#include "support/fake_wsl.hpp"

#include <memory>
#include <string>

namespace md::test {

void FakeWsl::on_install(std::function<FakeRun(const ProcessSpec&)> run) {
  std::lock_guard lock(mutex_);
  install_ = std::move(run);
}

void FakeWsl::server_up() {
  std::lock_guard lock(mutex_);
  up_ = true;
  tcp_.listen(port_);
}

void FakeWsl::server_down() {
  std::lock_guard lock(mutex_);
  up_ = false;
  // Without this reset the next probe would bring a stopped server up again.
  launched_countdown_ = -1;
  tcp_.close(port_);
}

bool FakeWsl::running() const {
  std::lock_guard lock(mutex_);
  return up_;
}

FakeProcesses::Script FakeWsl::script() {
  return [this](const ProcessSpec& spec) { return answer(spec); };
}

FakeRun FakeWsl::answer(const ProcessSpec& spec) {
  if (spec.program == "powershell") {
    std::function<FakeRun(const ProcessSpec&)> install;
    {
      std::lock_guard lock(mutex_);
      install = install_;
    }
    // Runs outside the lock, so a handler may call server_up, which takes the same non-recursive
    // mutex.
    if (install) return install(spec);
    installed = true;
    return FakeRun{.out = "Installing Morrowdesk...\nInstalled.\n"};
  }
  if (spec.program != "wsl") return FakeRun{.start_error = "The system cannot find the file specified."};
  if (wsl_missing) return FakeRun{.start_error = "The system cannot find the file specified."};

  const std::string script_text = wsl_script(spec);
  if (script_text.find("command -v morrowdesk") != std::string::npos) {
    return FakeRun{.exit_code = installed ? 0 : 1};
  }
  if (script_text.find("kestro-master-*.pid") != std::string::npos) {
    std::lock_guard lock(mutex_);
    // With probes_until_up at 3, two probes find nothing and the third both starts the server and
    // reports its pid file.
    if (!up_ && launched_countdown_ >= 0) {
      if (--launched_countdown_ <= 0) {
        up_ = true;
        tcp_.listen(port_);
      }
    }
    return FakeRun{.out = up_ ? "kestro-master-" + std::to_string(port_) + ".pid\n" : ""};
  }
  if (script_text.find("exec morrowdesk server") != std::string::npos) {
    if (launch_exits) return FakeRun{.exit_code = launch_exit_code};
    std::lock_guard lock(mutex_);
    launched_countdown_ = probes_until_up;
    return FakeRun{.ended_when = std::make_shared<std::atomic<bool>>(false)};
  }
  if (script_text.find("pkill") != std::string::npos) {
    if (!ignores_stop) server_down();
    return FakeRun{};
  }
  return FakeRun{.err = "bash: unknown command\n", .exit_code = 127};
}

}  // namespace md::test
