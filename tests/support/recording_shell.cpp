/*
 * Records what is asked of the shell so that tests can read it back, wait for it or script its
 * outcome. A recording method stores its entry under mutex_, releases the lock and then calls
 * changed(), which raises version_ and wakes wait_until. Some methods first send a line to the
 * trace through note(). Both helpers lock the same non-recursive mutex, so neither may be called
 * with it held. The getters return copies, which a test can go through while other threads keep
 * recording.
 */
#include "support/recording_shell.hpp"

namespace md::test {
namespace {

// Searches depth first and returns the first match. A submenu's own id is never matched, only the
// items inside it. The pointer leads into the given menu, so it lasts only as long as that menu
// does.
const TrayItem* find_in(const std::vector<TrayItem>& items, std::string_view id) {
  for (const TrayItem& item : items) {
    if (!item.is_submenu() && item.id == id) return &item;
    if (const TrayItem* found = find_in(item.children, id)) return found;
  }
  return nullptr;
}

}  // namespace

const TrayItem* find_item(const TrayMenu& menu, std::string_view id) { return find_in(menu.items, id); }

void RecordingShell::set_trace(Trace* trace) {
  std::lock_guard lock(mutex_);
  trace_ = trace;
}

void RecordingShell::note(std::string line) const {
  Trace* trace = nullptr;
  {
    std::lock_guard lock(mutex_);
    trace = trace_;
  }
  if (trace != nullptr) trace->add(std::move(line));
}

void RecordingShell::changed() {
  {
    std::lock_guard lock(mutex_);
    ++version_;
  }
  changed_.notify_all();
}

void RecordingShell::emit(std::string_view event, const Json& payload) {
  note("event " + std::string(event) + " " + payload.dump());
  {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), payload});
  }
  changed();
}

void RecordingShell::create_tray() {
  {
    std::lock_guard lock(mutex_);
    tray_created_ = true;
  }
  changed();
}

void RecordingShell::set_tray_menu(const TrayMenu& menu) {
  const TrayItem* start = find_item(menu, "start");
  // A disabled start item with the text Run gives "tray start: Run (disabled)"; a menu without a
  // start item gives just "tray".
  note(start == nullptr ? std::string("tray") : "tray start: " + start->text + (start->enabled ? "" : " (disabled)"));
  {
    std::lock_guard lock(mutex_);
    menus_.push_back(menu);
  }
  changed();
}

bool RecordingShell::has_main_window() const {
  std::lock_guard lock(mutex_);
  return main_window_;
}

void RecordingShell::window(WindowAction action) {
  note("window " + std::string(window_action_name(action)));
  {
    std::lock_guard lock(mutex_);
    window_actions_.push_back(action);
  }
  changed();
}

DialogAnswer RecordingShell::ask(DialogKind kind, std::string_view title, std::string_view message) {
  DialogAnswer answer = DialogAnswer::None;
  {
    std::lock_guard lock(mutex_);
    dialogs_.push_back({kind, std::string(title), std::string(message), true});
    if (!answers_.empty()) {
      answer = answers_.front();
      answers_.pop_front();
    }
  }
  changed();
  return answer;
}

void RecordingShell::inform(std::string_view title, std::string_view message) {
  {
    std::lock_guard lock(mutex_);
    dialogs_.push_back({DialogKind::Info, std::string(title), std::string(message), false});
  }
  changed();
}

Status RecordingShell::open_url(std::string_view url) {
  std::optional<std::string> error;
  {
    std::lock_guard lock(mutex_);
    opened_urls_.emplace_back(url);
    // The error is not used up, so later calls fail too until it is set again; the URL is recorded
    // either way.
    error = open_url_error_;
  }
  changed();
  if (error) return fail(*error);
  return {};
}

void RecordingShell::request_exit(int code) {
  {
    std::lock_guard lock(mutex_);
    exit_requests_.push_back(code);
  }
  changed();
}

void RecordingShell::post_ui(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (ui_mode_ == UiMode::Queued) {
      queue_.push_back(std::move(task));
      return;
    }
  }
  // Runs without the lock, so that a task can call back into this shell.
  task();
}

void RecordingShell::set_ui_mode(UiMode mode) {
  // Tasks already queued stay there after a switch to Inline until run_queued() takes them.
  std::lock_guard lock(mutex_);
  ui_mode_ = mode;
}

void RecordingShell::set_main_window(bool exists) {
  std::lock_guard lock(mutex_);
  main_window_ = exists;
}

void RecordingShell::set_open_url_error(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  open_url_error_ = std::move(error);
}

void RecordingShell::script_answers(std::vector<DialogAnswer> answers) {
  std::lock_guard lock(mutex_);
  // Replaces answers left over from an earlier script rather than adding to them.
  answers_.assign(answers.begin(), answers.end());
}

std::size_t RecordingShell::run_queued() {
  std::size_t ran = 0;
  while (true) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return ran;
      // Taken out one at a time and run unlocked, so a task can queue another, which this loop
      // then picks up. A task that keeps queuing itself would keep the loop from returning.
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
    ++ran;
  }
}

std::vector<EmittedEvent> RecordingShell::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<EmittedEvent> RecordingShell::events_named(std::string_view name) const {
  std::lock_guard lock(mutex_);
  std::vector<EmittedEvent> out;
  for (const EmittedEvent& e : events_) {
    if (e.name == name) out.push_back(e);
  }
  return out;
}

bool RecordingShell::tray_created() const {
  std::lock_guard lock(mutex_);
  return tray_created_;
}

std::vector<TrayMenu> RecordingShell::menus() const {
  std::lock_guard lock(mutex_);
  return menus_;
}

std::optional<TrayMenu> RecordingShell::last_menu() const {
  std::lock_guard lock(mutex_);
  if (menus_.empty()) return std::nullopt;
  return menus_.back();
}

std::vector<WindowAction> RecordingShell::window_actions() const {
  std::lock_guard lock(mutex_);
  return window_actions_;
}

std::vector<ShownDialog> RecordingShell::dialogs() const {
  std::lock_guard lock(mutex_);
  return dialogs_;
}

std::vector<std::string> RecordingShell::opened_urls() const {
  std::lock_guard lock(mutex_);
  return opened_urls_;
}

std::vector<int> RecordingShell::exit_requests() const {
  std::lock_guard lock(mutex_);
  return exit_requests_;
}

bool RecordingShell::wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    std::uint64_t seen = 0;
    {
      std::lock_guard lock(mutex_);
      // Read before done() is called: a call recorded between that check and the wait makes
      // version_ differ from seen, so the wait ends at once instead of missing it.
      seen = version_;
    }
    // Called unlocked, since the getters a condition may use lock mutex_ themselves.
    if (done()) return true;
    std::unique_lock lock(mutex_);
    if (!changed_.wait_until(lock, deadline, [&] { return version_ != seen; })) {
      lock.unlock();
      // On time-out the condition gets one last look, which also catches a change that does not
      // raise version_, such as set_main_window.
      return done();
    }
  }
}

}  // namespace md::test
