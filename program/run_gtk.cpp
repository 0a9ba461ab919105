/*
 * Runs the program with a GTK window by handing launch a frontend that lives on the stack of
 * run_gtk. The frontend owns the UI queue, which its power service and shell share, and builds the
 * shell in create_shell, so run must not be called before that.
 */
#include "program/run_gtk.hpp"

#include <cstdlib>
#include <memory>
#include <string_view>

#include "core/app/app.hpp"
#include "program/launch.hpp"
#include "shell/gtk/gtk_power.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/idle_wake.hpp"
#include "shell/page/ui_queue.hpp"

namespace md::program {
namespace {

bool env_is(const char* name, std::string_view value) {
  const char* set = std::getenv(name);
  return set != nullptr && value == set;
}

class GtkFrontend final : public Frontend {
 public:
  Power& power() override { return power_; }

  Shell& create_shell(App& app) override {
    shell_ = std::make_unique<md::gtk::GtkShell>(
        app, ui_, power_,
        md::gtk::GtkShellOptions{.trace_startup = env_is("MORROWDESK_TRACE_STARTUP", "1"),
                                 .trace_visibility = env_is("MORROWDESK_TRACE_VISIBILITY", "1")});
    return *shell_;
  }

  int run() override { return shell_->run(); }

 private:
  // Declared first because the members below are built on it; destruction runs in reverse, so the
  // shell goes first and the queue last.
  md::page::UiQueue ui_;
  md::gtk::IdleWake wake_{ui_};  // closes the queue before it goes
  md::gtk::GtkPower power_{ui_};
  std::unique_ptr<md::gtk::GtkShell> shell_;
};

}  // namespace

int run_gtk(std::vector<std::string> args) {
  GtkFrontend frontend;
  return launch(std::move(args), frontend);
}

}  // namespace md::program
