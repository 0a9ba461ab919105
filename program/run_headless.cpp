#include "program/run_headless.hpp"

#include <unistd.h>

#include <memory>

#include "core/app/app.hpp"
#include "program/launch.hpp"
#include "shell/headless/headless_shell.hpp"

namespace md::program {
namespace {

class HeadlessFrontend final : public Frontend {
 public:
  Power& power() override { return power_; }

  Shell& create_shell(App& app) override {
    shell_ = std::make_unique<md::headless::HeadlessShell>(app, out_, STDIN_FILENO);
    return *shell_;
  }

  int run() override { return shell_->run(); }

  void end_early(int code) override { out_.write_last({{"type", "exit"}, {"code", code}}); }

 private:
  md::headless::LineWriter out_{STDOUT_FILENO};
  md::headless::HeadlessPower power_{out_};
  std::unique_ptr<md::headless::HeadlessShell> shell_;
};

}  // namespace

int run_headless(std::vector<std::string> args) {
  HeadlessFrontend frontend;
  return launch(std::move(args), frontend);
}

}  // namespace md::program
