/*
 * Wires the fakes into one App and runs commands on it for tests. The constructor prepares the
 * environment, builds the App, registers the commands, connects the traces and only then attaches
 * the shell. invoke() dispatches a command, runs the queued UI tasks and blocks on a future until
 * the answer arrives.
 */
#include "support/test_app.hpp"

#include <future>
#include <memory>

#include "core/app/command_registry.hpp"
#include "core/commands/app_commands.hpp"

namespace md::test {
namespace {

// Fills in the environment while the Platform is being put together, so the App's constructor
// already sees the values from the options.
FakeEnvironment& prepared(FakeEnvironment& environment, const TestApp::Options& options) {
  environment.temp = options.temp_dir;
  environment.program = options.program_account;
  environment.desktop = options.desktop_account;
  return environment;
}

// The compiled-in addresses, with the product's website at https://h: the install scripts
// of the tests ("https://h/i.ps1") are then the product's own and run without a question.
Settings test_settings() {
  Settings settings = Settings::compiled_defaults();
  settings.website_base = "https://h";
  return settings;
}

}  // namespace

TestApp::TestApp(Options options)
    : app(Platform{registry, prepared(environment, options), files, clock, autostart, power,
                   options.processes != nullptr ? *options.processes : no_processes, tcp, http},
          std::move(options.args), test_settings(), [this](std::string_view line) {
            trace.add("stderr " + std::string(line));
            std::lock_guard lock(diagnostics_mutex_);
            diagnostics_.emplace_back(line);
          }) {
  register_app_commands(app.commands);
  registry.set_trace(&trace);
  autostart.trace = &trace;
  power.trace = &trace;
  shell.set_trace(&trace);
  app.attach_shell(shell);
}

// Shuts down in the destructor body, while all the fakes are still alive.
TestApp::~TestApp() { app.shutdown(); }

CommandResult TestApp::invoke(std::string_view command, Json args, std::chrono::milliseconds timeout) {
  // Shared with the callback because an answer may come after the time-out, when this function has
  // already returned.
  auto answer = std::make_shared<std::promise<CommandResult>>();
  std::future<CommandResult> result = answer->get_future();
  dispatch_command(app, command, args, [answer](CommandResult r) { answer->set_value(std::move(r)); });
  // Tasks queued later, during the wait below, are not run by this call.
  shell.run_queued();
  if (result.wait_for(timeout) != std::future_status::ready) {
    return CommandResult::failure("no answer within the time limit");
  }
  return result.get();
}

std::vector<std::string> TestApp::diagnostics() {
  std::lock_guard lock(diagnostics_mutex_);
  return diagnostics_;
}

}  // namespace md::test
