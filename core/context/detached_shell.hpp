#pragma once

#include "core/ports/shell.hpp"

namespace md {

// Stands in for the shell until the real one is attached: nothing to show, nothing to ask.
class DetachedShell final : public Shell {
 public:
  void emit(std::string_view /*event*/, const Json& /*payload*/) override {}
  void create_tray() override {}
  void set_tray_menu(const TrayMenu& /*menu*/) override {}
  [[nodiscard]] bool has_main_window() const override { return false; }
  void window(WindowAction /*action*/) override {}
  DialogAnswer ask(DialogKind /*kind*/, std::string_view /*title*/, std::string_view /*message*/) override {
    return DialogAnswer::None;
  }
  void inform(std::string_view /*title*/, std::string_view /*message*/) override {}
  Status open_url(std::string_view /*url*/) override { return fail("the desktop shell is not running"); }
  void request_exit(int /*code*/) override {}
  void post_ui(std::function<void()> task) override { task(); }
};

}  // namespace md
