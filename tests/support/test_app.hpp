#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/app.hpp"
#include "core/ports/process.hpp"
#include "support/fake_network.hpp"
#include "support/fake_ports.hpp"
#include "support/memory_files.hpp"
#include "support/memory_registry.hpp"
#include "support/recording_shell.hpp"
#include "support/trace.hpp"

namespace md::test {

// Stands in for the process launcher when a test starts no program: every start fails.
class NoProcesses final : public ProcessLauncher {
 public:
  Result<std::unique_ptr<Process>> start(const ProcessSpec& spec) override {
    return fail("no program can be started in this test: " + spec.program);
  }
};

// An App made of fakes, with every command registered and the recording shell attached.
// Configure the environment through `TestApp::Options`; everything else can be changed
// after construction.
class TestApp {
 public:
  struct Options {
    std::vector<std::string> args;         // the program's arguments
    std::string temp_dir = "/fake/temp";   // where the install log goes
    ProcessLauncher* processes = nullptr;  // a launcher of the test's own; none = NoProcesses
    // The accounts the program and the desktop belong to (told once, when the App is made).
    std::optional<Account> program_account;
    std::optional<Account> desktop_account;
  };

  TestApp() : TestApp(Options{}) {}
  explicit TestApp(Options options);
  ~TestApp();
  TestApp(const TestApp&) = delete;
  TestApp& operator=(const TestApp&) = delete;

  // In order: events, tray rebuilds and window actions of the shell, registry accesses,
  // launch at login, power requests and diagnostic lines ("stderr <line>").
  Trace trace;
  MemoryRegistry registry;
  FakeEnvironment environment;
  MemoryFileSystem files;
  FakeClock clock;
  FakeAutostart autostart;
  RecordingPower power;
  NoProcesses no_processes;
  FakeTcp tcp;
  FakeHttp http;
  RecordingShell shell;

 private:
  std::mutex diagnostics_mutex_;
  std::vector<std::string> diagnostics_;

 public:
  App app;  // declared last: it refers to everything above

  // Runs a command the way the page does (validation, then the handler on its thread) and
  // waits for its answer; queued UI tasks are run first. A missing answer is a failure.
  CommandResult invoke(std::string_view command, Json args = Json::object(),
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // The diagnostic lines the program wrote (its standard error).
  [[nodiscard]] std::vector<std::string> diagnostics();
};

}  // namespace md::test
