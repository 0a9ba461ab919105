#pragma once

// The page logic both desktop shells share, free of any toolkit: when the set-up step runs,
// whether the page is ready for events, the outbox of answers and events and where each
// delivery goes, the messages the page sends, and what every shell does with dialogs,
// addresses and the exit code. A shell derives from PageEngine and supplies only the
// primitives of its toolkit (the *_impl hooks): the UI thread, handing an answer or events to
// its web view, a timer, a message box, the browser, the end of its loop.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/app/command_registry.hpp"
#include "core/ports/shell.hpp"
#include "core/util/json.hpp"
#include "shell/page/page_outbox.hpp"

namespace md {
class App;
}

namespace md::page {

// The set-up step runs once the page is up, or after this long without it.
inline constexpr unsigned kSetupFallbackMs = 5000;

class PageEngine : public Shell {
 public:
  explicit PageEngine(App& app) : app_(app) {}
  ~PageEngine() override = default;
  PageEngine(const PageEngine&) = delete;
  PageEngine& operator=(const PageEngine&) = delete;

  // The members of Shell that are the same for every desktop shell (any thread).
  // Events go to the outbox and reach the page once it is ready.
  void emit(std::string_view event, const Json& payload) final;
  // A message box waits on the asking thread; the UI thread cannot wait, so there the answer
  // is None at once.
  DialogAnswer ask(DialogKind kind, std::string_view title, std::string_view message) final;
  // Only web addresses are opened.
  Status open_url(std::string_view url) final;
  // The first code asked for is the program's exit code; the loop ends.
  void request_exit(int code) final;

 protected:
  // ---- What the shell reports. UI thread only, unless a member says otherwise.

  // The window is made and the loop is about to run; deliveries may start. With a page on
  // its way the set-up step waits for it, at most kSetupFallbackMs; without one it runs now.
  void start_page(bool page_coming);
  // The loop has ended: nothing more goes to the page.
  void stop_page();
  // The timer armed through arm_fallback_impl() fired.
  void setup_fallback_elapsed();
  // A new document started loading: its scripts have registered no listener yet, and answers
  // to the old one's commands have nobody to go to.
  void page_document_started();
  // There is no page and there will be none (the web view could not be made): the set-up
  // step runs now; answers still go out, events are dropped.
  void page_unavailable();
  // The web view is being made again after page_unavailable(): its page loads as a new one.
  void page_coming_again();
  // The web view went away with its window: nothing more reaches it.
  void page_closed();
  // A message the page posted. `source` is the address of the document that sent it.
  // `transport_reply`: the number under which the shell keeps the transport's own reply to
  // this message (WebKit answers each message itself): every such message gets exactly one
  // deliver_reply_impl() or forget_reply_impl() under that number. Without it (WebView2) the
  // answer goes to the call id the message carries.
  void page_message(std::string_view source, std::string_view text,
                    std::optional<std::uint64_t> transport_reply = std::nullopt);
  // Hands the outbox to the page; what the shell runs when wake_flush_impl() asked it to.
  void flush_page();
  // A web address the page asked to open (a link, a new window).
  void open_in_browser(const std::string& url) { (void)open_url(url); }

  [[nodiscard]] PageState page_state() const;
  // Any thread.
  [[nodiscard]] bool exit_requested() const;
  [[nodiscard]] int exit_code() const;  // 0 when no exit was requested
  [[nodiscard]] App& app() const { return app_; }

  // ---- The primitives every shell supplies.

  // Any thread: whether the calling thread is the UI thread.
  [[nodiscard]] virtual bool on_ui_thread_impl() const = 0;
  // Any thread: have the UI thread call flush_page() soon. False when it cannot be asked (yet).
  virtual bool wake_flush_impl() = 0;
  // The answer to call `id` of the current document.
  virtual void deliver_reply_impl(std::uint64_t id, const CommandResult& result) = 0;
  // The answer to call `id` has nobody to go to any more (its document is gone); only a
  // transport that keeps a reply object for each message has anything to release.
  virtual void forget_reply_impl(std::uint64_t /*id*/) {}
  // A batch of events, in order, for the page's listeners.
  virtual void deliver_events_impl(const PageEvents& events) = 0;
  // Calls setup_fallback_elapsed() after `ms` on the UI thread, unless cancelled first.
  virtual void arm_fallback_impl(unsigned ms) = 0;
  virtual void cancel_fallback_impl() = 0;
  // A native message box, from a thread that is not the UI thread; waits for its answer.
  virtual DialogAnswer ask_impl(DialogKind kind, std::string_view title, std::string_view message) = 0;
  // Opens a web address in the default browser.
  virtual Status open_web_address_impl(const std::string& url) = 0;
  // Any thread: ends the loop (the shell then runs the exit step).
  virtual void end_loop_impl() = 0;
  // Around the set-up step, on the UI thread.
  virtual void setup_starting_impl() {}
  virtual void setup_done_impl() {}
  // The page's first command, before it runs.
  virtual void first_command_impl(const std::string& /*command*/) {}
  // Any thread: a diagnostic line, prefix included (standard error).
  virtual void report_impl(const std::string& line);

 private:
  void start_setup_step();
  // Hands the outbox to the page now (on the UI thread) or soon (from any other thread).
  void schedule_flush();
  // Answers a message that cannot run; where nobody waits for an answer it is reported.
  void refuse_message(std::optional<std::uint64_t> reply_to, const std::string& error, const std::string& what);
  // A diagnostic line of the engine's own: "[morrowdesk] " + what, through report_impl.
  void diagnose(std::string_view what);

  App& app_;
  std::atomic<bool> delivering_{false};
  std::atomic<bool> flush_scheduled_{false};
  PageOutbox outbox_;

  // UI thread only.
  bool setup_started_ = false;
  bool ready_ = false;
  bool absent_ = false;
  bool first_command_seen_ = false;
  std::uint64_t document_ = 0;  // counts the documents the view loaded

  mutable std::mutex exit_mutex_;
  std::optional<int> exit_code_;
};

}  // namespace md::page
