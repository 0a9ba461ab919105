#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/ports/power.hpp"
#include "core/ports/shell.hpp"
#include "shell/headless/line_writer.hpp"

namespace md {
class App;
}

namespace md::headless {

// Keep-awake requests are reported as protocol lines, with the flags the Windows program
// passes to SetThreadExecutionState for them.
class HeadlessPower final : public Power {
 public:
  explicit HeadlessPower(LineWriter& out) : out_(out) {}
  void set_keep_awake(bool on) override;

 private:
  LineWriter& out_;
};

// The desktop shell as JSON Lines on standard input and output, for automation and
// black-box tests. The thread that calls run() is the UI thread.
class HeadlessShell final : public Shell {
 public:
  HeadlessShell(App& app, LineWriter& out, int input_fd);
  ~HeadlessShell() override;
  HeadlessShell(const HeadlessShell&) = delete;
  HeadlessShell& operator=(const HeadlessShell&) = delete;

  // Runs the set-up step, then the UI loop until the program exits; returns the exit code
  // after the exit step has run and the `exit` line is written.
  int run();

  void emit(std::string_view event, const Json& payload) override;
  void create_tray() override;
  void set_tray_menu(const TrayMenu& menu) override;
  [[nodiscard]] bool has_main_window() const override { return true; }
  void window(WindowAction action) override;
  DialogAnswer ask(DialogKind kind, std::string_view title, std::string_view text) override;
  void inform(std::string_view title, std::string_view text) override;
  Status open_url(std::string_view url) override;
  void request_exit(int code) override;
  void post_ui(std::function<void()> task) override;

  // Handles one line of input (exposed for the single-instance guard's messages too).
  void handle_line(std::string_view line);

 private:
  void read_input();
  void handle_message(const Json& msg);
  void handle_invoke(const Json& msg);
  void handle_dialog_answer(const Json& msg);
  void input_closed();
  std::int64_t open_dialog(DialogKind kind, std::string_view title, std::string_view text,
                           std::promise<DialogAnswer>* answer);

  App& app_;
  LineWriter& out_;
  int input_fd_;

  std::mutex queue_mutex_;
  std::condition_variable queue_wake_;
  std::deque<std::function<void()>> queue_;
  std::optional<int> exit_code_;

  std::atomic<bool> tray_created_{false};

  // Input is handled only once `ready` is out, so every answer follows it.
  std::mutex ready_mutex_;
  std::condition_variable ready_wake_;
  bool ready_ = false;

  std::mutex dialog_mutex_;
  std::int64_t next_dialog_id_ = 1;
  std::map<std::int64_t, std::promise<DialogAnswer>> pending_dialogs_;
  bool input_open_ = true;
};

}  // namespace md::headless
