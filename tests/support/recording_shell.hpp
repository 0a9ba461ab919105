#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/ports/shell.hpp"
#include "core/util/json.hpp"
#include "support/trace.hpp"

namespace md::test {

struct EmittedEvent {
  std::string name;
  Json payload;
};

struct ShownDialog {
  DialogKind kind;
  std::string title;
  std::string message;
  bool waited;  // asked (the caller waited for an answer) rather than only shown
};

// A shell that remembers everything core asked of it. Dialog answers are scripted;
// UI tasks run at once on the calling thread, or wait in a queue until run_queued().
class RecordingShell final : public Shell {
 public:
  enum class UiMode { Inline, Queued };

  void emit(std::string_view event, const Json& payload) override;
  void create_tray() override;
  void set_tray_menu(const TrayMenu& menu) override;
  [[nodiscard]] bool has_main_window() const override;
  void window(WindowAction action) override;
  DialogAnswer ask(DialogKind kind, std::string_view title, std::string_view message) override;
  void inform(std::string_view title, std::string_view message) override;
  Status open_url(std::string_view url) override;
  void request_exit(int code) override;
  void post_ui(std::function<void()> task) override;

  // Events ("event <name> <payload>"), tray rebuilds ("tray start: <text>[ (disabled)]")
  // and window actions ("window <action>") also go to `trace`.
  void set_trace(Trace* trace);

  // Behaviour.
  void set_ui_mode(UiMode mode);
  void set_main_window(bool exists);
  void set_open_url_error(std::optional<std::string> error);
  // Answers for the next questions, in order; with none left the answer is None.
  void script_answers(std::vector<DialogAnswer> answers);
  // Runs queued UI tasks (and the ones they queue) until none is left; returns how many ran.
  std::size_t run_queued();

  // What happened, in order.
  [[nodiscard]] std::vector<EmittedEvent> events() const;
  [[nodiscard]] std::vector<EmittedEvent> events_named(std::string_view name) const;
  [[nodiscard]] bool tray_created() const;
  [[nodiscard]] std::vector<TrayMenu> menus() const;
  [[nodiscard]] std::optional<TrayMenu> last_menu() const;
  [[nodiscard]] std::vector<WindowAction> window_actions() const;
  [[nodiscard]] std::vector<ShownDialog> dialogs() const;
  [[nodiscard]] std::vector<std::string> opened_urls() const;
  [[nodiscard]] std::vector<int> exit_requests() const;

  // Waits until `done` holds (checked after every recorded call); false on time-out.
  bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) const;

 private:
  void changed();
  void note(std::string line) const;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::uint64_t version_ = 0;  // counts recorded calls, for wait_until
  Trace* trace_ = nullptr;
  UiMode ui_mode_ = UiMode::Inline;
  bool main_window_ = true;
  std::optional<std::string> open_url_error_;
  std::deque<DialogAnswer> answers_;
  std::deque<std::function<void()>> queue_;

  std::vector<EmittedEvent> events_;
  bool tray_created_ = false;
  std::vector<TrayMenu> menus_;
  std::vector<WindowAction> window_actions_;
  std::vector<ShownDialog> dialogs_;
  std::vector<std::string> opened_urls_;
  std::vector<int> exit_requests_;
};

// A tray item looked up by id in a menu and its submenus; null when there is none.
const TrayItem* find_item(const TrayMenu& menu, std::string_view id);

}  // namespace md::test
