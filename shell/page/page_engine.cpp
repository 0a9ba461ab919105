#include "shell/page/page_engine.hpp"

#include <utility>
#include <variant>

#include "core/app/app.hpp"
#include "core/http/url.hpp"
#include "core/lifecycle/startup.hpp"
#include "core/util/diagnostics.hpp"
#include "shell/page/page_bridge.hpp"

namespace md::page {
namespace {

// The call id a message names, read even when the message is otherwise malformed, so the
// page's promise for it does not hang.
std::optional<std::uint64_t> call_id_of(std::string_view text) {
  const Json parsed = Json::parse(text, nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  const auto id = parsed.find("id");
  if (id == parsed.end() || !id->is_number_unsigned() || id->get<std::uint64_t>() > kMaxBridgeCallId) {
    return std::nullopt;
  }
  return id->get<std::uint64_t>();
}

}  // namespace

// ------------------------------------------------------------------------------ Shell members

void PageEngine::emit(std::string_view event, const Json& payload) {
  outbox_.push_event(std::string(event), payload);
  schedule_flush();
}

DialogAnswer PageEngine::ask(DialogKind kind, std::string_view title, std::string_view message) {
  if (on_ui_thread_impl()) {
    diagnose("a message box was asked for on the UI thread; it cannot wait there");
    return DialogAnswer::None;
  }
  return ask_impl(kind, title, message);
}

Status PageEngine::open_url(std::string_view url) {
  const std::string address(url);
  if (Status web = check_web_address(address); !web) return web;
  diagnose("opening " + address + " in the default browser");
  return open_web_address_impl(address);
}

void PageEngine::request_exit(int code) {
  {
    std::lock_guard lock(exit_mutex_);
    if (!exit_code_) exit_code_ = code;
  }
  end_loop_impl();
}

bool PageEngine::exit_requested() const {
  std::lock_guard lock(exit_mutex_);
  return exit_code_.has_value();
}

int PageEngine::exit_code() const {
  std::lock_guard lock(exit_mutex_);
  return exit_code_.value_or(0);
}

void PageEngine::diagnose(std::string_view what) { report_impl(diagnostic_line(what)); }

void PageEngine::report_impl(const std::string& line) { write_stderr(line + "\n"); }

// ------------------------------------------------------------------------------ set-up step

void PageEngine::start_page(bool page_coming) {
  delivering_ = true;
  // The set-up step waits until the page is up: it probes the server for the tray menu on
  // the UI thread, which the page's own loading needs too. A page that does not come up in
  // time does not hold the program back; without a page there is nothing to wait for.
  if (!page_coming) {
    page_unavailable();
  } else if (!setup_started_) {
    arm_fallback_impl(kSetupFallbackMs);
  }
}

void PageEngine::stop_page() {
  delivering_ = false;
  cancel_fallback_impl();
}

void PageEngine::setup_fallback_elapsed() {
  if (!setup_started_) diagnose("the page did not come up in time; setting up without it");
  start_setup_step();
}

void PageEngine::start_setup_step() {
  if (setup_started_) return;
  setup_started_ = true;
  cancel_fallback_impl();
  post_ui([this] {
    setup_starting_impl();
    run_setup_step(app_);
    setup_done_impl();
  });
}

// ------------------------------------------------------------------------------ the page

PageState PageEngine::page_state() const {
  if (absent_) return PageState::Absent;
  return ready_ ? PageState::Ready : PageState::Loading;
}

void PageEngine::page_document_started() {
  ready_ = false;
  ++document_;
}

void PageEngine::page_unavailable() {
  absent_ = true;
  start_setup_step();
  flush_page();
}

void PageEngine::page_coming_again() {
  absent_ = false;
  ready_ = false;
}

void PageEngine::page_closed() { absent_ = true; }

void PageEngine::page_message(std::string_view source, std::string_view text,
                              std::optional<std::uint64_t> transport_reply) {
  // Only the product's own page is answered. The bridge is defined in no other document, and
  // the window never shows another, but every message is checked all the same.
  if (!is_own_page(source)) {
    refuse_message(transport_reply, "refused: this page may not use the Morrowdesk bridge",
                   "refused a message from " + std::string(source.substr(0, 200)) + ": not the Morrowdesk page");
    return;
  }
  auto message = parse_bridge_message(text);
  if (!message) {
    refuse_message(transport_reply ? transport_reply : call_id_of(text), message.error(),
                   "ignored a message of the page: " + message.error());
    return;
  }
  // The page's scripts have run (and registered their listeners) once it sends anything.
  ready_ = true;
  start_setup_step();
  flush_page();
  const BridgeMessage& sent = message.value();
  if (sent.kind == BridgeMessage::Kind::Ready) {
    if (transport_reply) deliver_reply_impl(*transport_reply, CommandResult::success());
    return;
  }
  const std::optional<std::uint64_t> id = transport_reply ? transport_reply : sent.id;
  if (!id) {
    diagnose("ignored a command of the page without a call number: " + sent.command);
    return;
  }
  if (!first_command_seen_) {
    first_command_seen_ = true;
    first_command_impl(sent.command);
  }
  const std::uint64_t document = document_;
  dispatch_command(app_, sent.command, sent.args, [this, id = *id, document](CommandResult result) {
    outbox_.push_reply(PageReply{.id = id, .document = document, .result = std::move(result)});
    schedule_flush();
  });
}

void PageEngine::refuse_message(std::optional<std::uint64_t> reply_to, const std::string& error,
                                const std::string& what) {
  if (reply_to) {
    deliver_reply_impl(*reply_to, CommandResult::failure(error));
  } else {
    diagnose(what);
  }
}

void PageEngine::schedule_flush() {
  if (on_ui_thread_impl()) {
    // On the UI thread the delivery goes out at once, after anything queued before it.
    flush_page();
  } else if (!flush_scheduled_.exchange(true) && !wake_flush_impl()) {
    // Nobody could be asked; the next push asks again.
    flush_scheduled_ = false;
  }
}

void PageEngine::flush_page() {
  flush_scheduled_ = false;
  if (!delivering_) return;
  while (auto delivery = outbox_.take_next(page_state())) {
    if (auto* reply = std::get_if<PageReply>(&*delivery)) {
      if (reply->document == document_) {
        deliver_reply_impl(reply->id, reply->result);
      } else {
        forget_reply_impl(reply->id);
      }
    } else {
      deliver_events_impl(std::get<PageEvents>(*delivery));
    }
  }
}

}  // namespace md::page
