#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "core/app/command_registry.hpp"
#include "shell/page/page_outbox.hpp"

using GtkWidget = struct _GtkWidget;          // NOLINT(bugprone-reserved-identifier): the toolkit's type
using WebKitWebView = struct _WebKitWebView;  // NOLINT(bugprone-reserved-identifier): the toolkit's type
using WebKitScriptMessageReply =
    struct _WebKitScriptMessageReply;  // NOLINT(bugprone-reserved-identifier): the toolkit's type
using WebKitUserContentManager =
    struct _WebKitUserContentManager;   // NOLINT(bugprone-reserved-identifier): the toolkit's type
using JSCContext = struct _JSCContext;  // NOLINT(bugprone-reserved-identifier): the toolkit's type

namespace md::gtk {

struct GtkWebViewOptions {
  // Run in the product's own page before any of its scripts.
  std::string bridge_script;
  // Each change of the page's visibility (document.visibilityState) on standard error.
  bool trace_visibility = false;
};

// The web view of the main window (WebKitGTK): the page from memory under the product's own
// scheme, the bridge, the navigation rules, the trimmed context menu, and WebKit's reply
// objects of the page's messages until they are answered. UI thread only.
class GtkWebView {
 public:
  struct Events {
    // A message the page posted: the address of the document that sent it, its text, and the
    // number its reply object waits under until reply() or forget().
    std::function<void(const std::string& source, const std::string& text, std::uint64_t id)> message;
    // A new document started loading: its scripts have registered no listener yet.
    std::function<void()> document_started;
    // A web address the page asked to open (a link, a new window): for the browser.
    std::function<void(const std::string& url)> open_in_browser;
    // The web view asked for a file of the page (its address).
    std::function<void(const char* uri)> file_requested;
    // The web process ended: whether the page may be loaded again (a few times at most).
    std::function<bool()> may_reload;
  };

  GtkWebView() = default;
  ~GtkWebView();
  GtkWebView(const GtkWebView&) = delete;
  GtkWebView& operator=(const GtkWebView&) = delete;

  // Makes the web view, puts it into `window` and starts loading the page.
  void create(GtkWidget* window, const GtkWebViewOptions& options, Events events);
  // The window went away, and the view with it.
  void widget_gone() { view_ = nullptr; }

  // A batch of events for the page's listeners; dropped without a view.
  void deliver_events(const page::PageEvents& events);
  // Answers the message waiting under `id`; nothing when none waits there.
  void reply(std::uint64_t id, const CommandResult& result);
  // The document that asked is gone: its reply object is still completed, so WebKit never
  // holds a call that nobody answers.
  void forget(std::uint64_t id);
  // Releases the reply objects still waiting, unanswered (the program is ending).
  void release_replies();

  // The WebKit signal handlers. Public only for them.
  struct Callbacks;

 private:
  // A message of the page waiting for its answer.
  struct PendingReply {
    WebKitScriptMessageReply* reply = nullptr;
    JSCContext* context = nullptr;
  };

  void add_visibility_trace(WebKitUserContentManager* content, const char* const* allow_list);
  void on_page_message(const std::string& text, WebKitScriptMessageReply* reply, JSCContext* context);
  // Takes the reply object of `id` out of the pending ones; null when there is none.
  WebKitScriptMessageReply* take_reply(std::uint64_t id, JSCContext** context);

  Events events_;
  WebKitWebView* view_ = nullptr;
  int web_process_restarts_ = 0;
  std::uint64_t next_reply_id_ = 1;
  std::map<std::uint64_t, PendingReply> pending_replies_;
};

}  // namespace md::gtk
