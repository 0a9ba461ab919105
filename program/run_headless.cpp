/*
 * Runs the program without a window, writing its output as lines on standard output. One line
 * writer is shared by the power service, the shell and the early exit message; the shell exists
 * only after create_shell, which must come before run.
 */
#include "program/run_headless.hpp"

#include <memory>

#include "core/app/app.hpp"
#include "program/launch.hpp"
#include "shell/headless/headless_shell.hpp"

namespace md::program {
namespace {

constexpr int kStandardInput = 0;
constexpr int kStandardOutput = 1;

class HeadlessFrontend final : public Frontend {
 public:
  Power& power() override { return power_; }

  Shell& create_shell(App& app) override {
    shell_ = std::make_unique<md::headless::HeadlessShell>(app, out_, kStandardInput);
    return *shell_;
  }

  int run() override { return shell_->run(); }

  void end_early(int code) override { out_.write_last({{"type", "exit"}, {"code", code}}); }

 private:
  // Must stay above power_ and shell_, which write through it.
  md::headless::LineWriter out_{kStandardOutput};
  md::headless::HeadlessPower power_{out_};
  std::unique_ptr<md::headless::HeadlessShell> shell_;
};

}  // namespace

int run_headless(std::vector<std::string> args) {
  HeadlessFrontend frontend;
  return launch(std::move(args), frontend);
}

}  // namespace md::program
