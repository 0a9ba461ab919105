/*
 * Runs the app with JSON lines in place of a desktop: requests come in on a descriptor, while
 * results, dialogs and window actions go out through a LineWriter. run() owns the UI loop, which
 * executes tasks from a mutex-guarded deque. A detached reader thread parses input and either
 * posts work to that loop or handles it directly, and it starts only after the setup step has
 * written `ready`. ask() blocks its caller until the matching answer arrives or the input ends.
 */
#include "shell/headless/headless_shell.hpp"

#include <cstdint>
#include <thread>

#include "core/app/app.hpp"
#include "core/app/command_registry.hpp"
#include "core/lifecycle/startup.hpp"
#include "core/text/utf8.hpp"
#include "core/tray/tray_actions.hpp"
#include "core/util/diagnostics.hpp"
#include "core/util/json_limits.hpp"
#include "shell/headless/standard_streams.hpp"
#include "shell/headless/tray_json.hpp"

namespace md::headless {
namespace {

std::string_view dialog_kind_name(DialogKind kind) {
  switch (kind) {
    case DialogKind::Info:
      return "info";
    case DialogKind::OkCancel:
      return "ok_cancel";
    case DialogKind::YesNo:
      return "yes_no";
  }
  return "info";
}

// JSON null means None, and the caller passes null for a missing answer too. nullopt marks a value
// outside the accepted set, so the caller can report it and leave the dialog pending.
std::optional<DialogAnswer> parse_answer(const Json& answer) {
  if (answer.is_null()) return DialogAnswer::None;
  if (!answer.is_string()) return std::nullopt;
  const std::string text = answer.get<std::string>();
  if (text == "ok") return DialogAnswer::Ok;
  if (text == "cancel") return DialogAnswer::Cancel;
  if (text == "yes") return DialogAnswer::Yes;
  if (text == "no") return DialogAnswer::No;
  return std::nullopt;
}

Json message(std::string_view type) {
  Json out = Json::object();
  out["type"] = type;
  return out;
}

}  // namespace

void HeadlessPower::set_keep_awake(bool on) {
  // ES_CONTINUOUS, with ES_SYSTEM_REQUIRED and ES_DISPLAY_REQUIRED while on.
  constexpr std::uint32_t kContinuous = 0x80000000U;
  constexpr std::uint32_t kSystemAndDisplayRequired = 0x00000003U;
  Json line = message("execution_state");
  // Goes out as a plain decimal number: 2147483651 while on, 2147483648 while off.
  line["flags"] = on ? kContinuous | kSystemAndDisplayRequired : kContinuous;
  out_.write(line);
}

HeadlessShell::HeadlessShell(App& app, LineWriter& out, int input_fd) : app_(app), out_(out), input_fd_(input_fd) {}

HeadlessShell::~HeadlessShell() = default;

int HeadlessShell::run() {
  // Setup is queued rather than called, so it runs as a task of the UI loop; an exit requested
  // before the loop starts skips it.
  post_ui([this] {
    run_setup_step(app_, [this] {
      out_.write(message("ready"));
      {
        std::lock_guard lock(ready_mutex_);
        ready_ = true;
      }
      ready_wake_.notify_all();
    });
  });
  // The reader blocks on standard input for the whole run; it is left behind at exit.
  std::thread([this] { read_input(); }).detach();

  while (true) {
    std::function<void()> task;
    {
      std::unique_lock lock(queue_mutex_);
      queue_wake_.wait(lock, [this] { return exit_code_.has_value() || !queue_.empty(); });
      // An exit code wins over waiting tasks: whatever is still in the deque is not run.
      if (exit_code_) break;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs with the queue unlocked, so a task can itself call post_ui() or request_exit().
    task();
  }
  const int code = *exit_code_;
  run_exit_step(app_);
  Json line = message("exit");
  line["code"] = code;
  // Also closes the writer, so the reader thread, which is still alive, cannot add a line after
  // `exit`.
  out_.write_last(line);
  return code;
}

void HeadlessShell::emit(std::string_view event, const Json& payload) { out_.write_text(event_line(event, payload)); }

void HeadlessShell::create_tray() { tray_created_ = true; }

void HeadlessShell::set_tray_menu(const TrayMenu& menu) {
  // Menu updates before create_tray() write nothing.
  if (!tray_created_) return;
  Json line = message("tray");
  line["items"] = tray_menu_to_json(menu);
  out_.write(line);
}

void HeadlessShell::window(WindowAction action) {
  Json line = message("window");
  line["action"] = window_action_name(action);
  out_.write(line);
}

// The promise is registered before the dialog line goes out, so an answer that comes back at once
// already finds it. Without a promise, as from inform(), an id is used up but nothing waits on it.
// Once the input has closed, the answer is None straight away, though the line is still written.
std::int64_t HeadlessShell::open_dialog(DialogKind kind, std::string_view title, std::string_view text,
                                        std::promise<DialogAnswer>* answer) {
  std::int64_t id = 0;
  {
    std::lock_guard lock(dialog_mutex_);
    id = next_dialog_id_++;
    if (answer != nullptr) {
      if (!input_open_) {
        answer->set_value(DialogAnswer::None);
      } else {
        pending_dialogs_.emplace(id, std::move(*answer));
      }
    }
  }
  Json line = message("dialog");
  line["id"] = id;
  line["kind"] = dialog_kind_name(kind);
  line["title"] = title;
  line["message"] = text;
  out_.write(line);
  return id;
}

// Blocks until handle_dialog_answer() supplies the answer or input_closed() settles it with None.
// The future is taken first because open_dialog() may move the promise into the map; the two stay
// connected after the move.
DialogAnswer HeadlessShell::ask(DialogKind kind, std::string_view title, std::string_view text) {
  std::promise<DialogAnswer> promise;
  std::future<DialogAnswer> answer = promise.get_future();
  open_dialog(kind, title, text, &promise);
  return answer.get();
}

void HeadlessShell::inform(std::string_view title, std::string_view text) {
  open_dialog(DialogKind::Info, title, text, nullptr);
}

Status HeadlessShell::open_url(std::string_view url) {
  Json line = message("open_url");
  line["url"] = url;
  out_.write(line);
  return {};
}

void HeadlessShell::request_exit(int code) {
  {
    std::lock_guard lock(queue_mutex_);
    // The first code is kept: request_exit(3) followed by request_exit(0) ends with 3.
    if (!exit_code_) exit_code_ = code;
  }
  queue_wake_.notify_all();
}

void HeadlessShell::post_ui(std::function<void()> task) {
  {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(std::move(task));
  }
  queue_wake_.notify_one();
}

void HeadlessShell::read_input() {
  {
    // A caller may write its commands before `ready`; they wait in the pipe until then.
    std::unique_lock lock(ready_mutex_);
    ready_wake_.wait(lock, [this] { return ready_; });
  }
  std::string pending;
  char buffer[4096];
  while (true) {
    const std::size_t n = read_some(input_fd_, buffer, sizeof buffer);
    if (n == 0) break;
    pending.append(buffer, n);
    std::size_t start = 0;
    // Hands over each complete line and keeps the unfinished rest for the next read. With 10 bytes
    // pending and a line end at index 6, bytes 0 to 5 are handled, start becomes 7 and the last 3
    // bytes stay.
    for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', start)) {
      handle_line(std::string_view(pending).substr(start, end - start));
      start = end + 1;
    }
    pending.erase(0, start);
  }
  // A last line without a line end still counts.
  if (!pending.empty()) handle_line(pending);
  input_closed();
}

void HeadlessShell::input_closed() {
  {
    std::lock_guard lock(dialog_mutex_);
    // Changed under the lock that open_dialog() holds for its check, so a dialog is either in the
    // map and settled below or sees the closed input; no ask() is left waiting.
    input_open_ = false;
    // Nobody can answer any more.
    for (auto& [id, promise] : pending_dialogs_) promise.set_value(DialogAnswer::None);
    pending_dialogs_.clear();
  }
  // The end of input is the user quitting the program.
  post_ui([this] { request_exit(0); });
}

void HeadlessShell::handle_line(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  // Blank lines are skipped without a report. Decoding is lossy here because the bytes have not
  // been validated yet.
  if (utf8::trim(utf8::decode_lossy(line)).empty()) return;
  if (!utf8::is_valid(line)) {
    report_diagnostic("ignored input line: not valid UTF-8");
    return;
  }
  // Nesting is bounded before the line is parsed: a deeply nested value would exhaust the
  // stack when it is copied or written later.
  if (json_nesting_depth(line, kMaxJsonDepth) > kMaxJsonDepth) {
    report_diagnostic("ignored input line: nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    return;
  }
  // The last argument turns exceptions off, so malformed text comes back as a discarded value.
  Json parsed = Json::parse(line, nullptr, false);
  if (parsed.is_discarded()) {
    report_diagnostic("ignored input line: not valid JSON: " + std::string(line.substr(0, 200)));
    return;
  }
  if (!parsed.is_object()) {
    report_diagnostic("ignored input line: not a JSON object");
    return;
  }
  handle_message(parsed);
}

void HeadlessShell::handle_message(const Json& msg) {
  const auto type = msg.find("type");
  if (type == msg.end() || !type->is_string()) {
    report_diagnostic("ignored input line: missing \"type\"");
    return;
  }
  const std::string kind = type->get<std::string>();
  if (kind == "invoke") {
    handle_invoke(msg);
  } else if (kind == "tray_click") {
    const auto id = msg.find("id");
    if (id == msg.end() || !id->is_string()) {
      report_diagnostic("ignored tray_click: \"id\" must be a string");
      return;
    }
    // The id is copied into the task, which may run after msg is gone.
    post_ui([this, item = id->get<std::string>()] { handle_tray_click(app_, item); });
  } else if (kind == "dialog_answer") {
    // Settled here instead of posted: the UI loop may itself be blocked in ask() and would not
    // reach a posted task.
    handle_dialog_answer(msg);
  } else if (kind == "close_window") {
    post_ui([this] { (void)handle_window_close(app_); });
  } else {
    report_diagnostic("ignored input line: unknown type \"" + kind + "\"");
  }
}

void HeadlessShell::handle_invoke(const Json& msg) {
  const auto id = msg.find("id");
  const auto cmd = msg.find("cmd");
  if (id == msg.end() || !id->is_number()) {
    report_diagnostic("ignored invoke: \"id\" must be a number");
    return;
  }
  if (cmd == msg.end() || !cmd->is_string()) {
    report_diagnostic("ignored invoke: \"cmd\" must be a string");
    return;
  }
  const auto args_it = msg.find("args");
  const Json args = args_it == msg.end() ? Json::object() : *args_it;
  // The callback holds its own copy of the id, so it does not depend on msg still existing when
  // the result is ready. The id is echoed as it came, which lets the sender match results to
  // requests.
  dispatch_command(app_, cmd->get<std::string>(), args, [this, id = *id](const CommandResult& result) {
    Json line = message("result");
    line["id"] = id;
    line["ok"] = result.ok;
    if (result.ok) {
      line["value"] = result.value;
    } else {
      line["error"] = result.error;
    }
    out_.write(line);
  });
}

void HeadlessShell::handle_dialog_answer(const Json& msg) {
  const auto id = msg.find("id");
  const auto answer_it = msg.find("answer");
  if (id == msg.end() || !id->is_number_integer()) {
    report_diagnostic("ignored dialog_answer: \"id\" must be an integer");
    return;
  }
  const auto answer = parse_answer(answer_it == msg.end() ? Json() : *answer_it);
  if (!answer) {
    report_diagnostic("ignored dialog_answer: \"answer\" must be ok, cancel, yes, no or null");
    return;
  }
  // Finding, settling and erasing share one lock, because set_value() throws when a promise is set
  // twice; a repeated answer finds no entry.
  std::lock_guard lock(dialog_mutex_);
  const auto pending = pending_dialogs_.find(id->get<std::int64_t>());
  if (pending == pending_dialogs_.end()) return;  // an information box, or answered already
  pending->second.set_value(*answer);
  pending_dialogs_.erase(pending);
}

}  // namespace md::headless
