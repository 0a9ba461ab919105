/*
 * Runs the program with the Win32 window by handing launch a frontend that owns the power service
 * and the shell. The shell is made in create_shell, so run, which uses it unchecked, has to come
 * after.
 */
#include "program/run_win32.hpp"

#include <memory>

#include "core/app/app.hpp"
#include "platform/win32/win32_power.hpp"
#include "program/launch.hpp"
#include "shell/win32/win32_shell.hpp"

namespace md::program {
namespace {

class Win32Frontend final : public Frontend {
 public:
  Power& power() override { return power_; }

  Shell& create_shell(App& app) override {
    shell_ = std::make_unique<md::win32::Win32Shell>(app);
    return *shell_;
  }

  int run() override { return shell_->run(); }

 private:
  md::win32::Win32Power power_;
  std::unique_ptr<md::win32::Win32Shell> shell_;
};

}  // namespace

int run_win32(std::vector<std::string> args) {
  Win32Frontend frontend;
  return launch(std::move(args), frontend);
}

}  // namespace md::program
