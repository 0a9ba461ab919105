/*
 * Shows the embedded page in a WebKitGTK view and carries its traffic in both directions. File
 * requests under the page's scheme are answered from memory, and navigations are judged before
 * they happen. A message posted by the page is parked under a number and handed to the owner
 * through events_, and it is answered later by reply() or forget() with that number. Events for
 * the page go the other way, as a script run in the view. create() has to come first, since it
 * stores the callbacks and makes the view that the rest works with.
 */
#include "shell/gtk/gtk_web_view.hpp"

#include <utility>
#include <vector>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "core/util/diagnostics.hpp"
#include "shell/page/page_assets.hpp"
#include "shell/page/page_bridge.hpp"

namespace md::gtk {

// The page and the bridge rules shared with the other desktop shell.
using page::asset_path_for;
using page::event_delivery_script;
using page::find_page_asset;
using page::judge_navigation;
using page::kContentSecurityPolicy;
using page::kMessageHandlerName;
using page::kPageOrigin;
using page::kPageScheme;
using page::kPageStartUrl;
using page::NavigationKind;
using page::NavigationVerdict;
using page::PageAsset;
using page::PageEvents;
using page::to_json_text;

namespace {

// Reloads granted over the life of the object; the count is not reset after a successful load.
// With 3, the first three ended processes may be followed by a reload and the fourth leaves the
// view as it is.
constexpr int kMaxWebProcessRestarts = 3;

// Takes ownership of a string allocated by GLib: the text is copied, then freed here, so the
// caller must not use the pointer again. Null becomes an empty string.
std::string take_string(gchar* text) {
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

// Context menu entries kept in the page: editing only. Navigation entries (reload, back,
// open link, inspect) have no place in an installer window.
bool keeps_context_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
      return true;
    // Separators, custom entries and actions that a newer WebKit may add land here too, so an
    // entry stays only when it is named above.
    default:
      return false;
  }
}

}  // namespace

// The WebKit signal handlers. All run on the UI thread.
struct GtkWebView::Callbacks {
  // Answers one request for a file of the page. The owner is told of the address before the
  // lookup, so it also hears of requests that end in an error.
  static void scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    static_cast<GtkWebView*>(self)->events_.file_requested(uri);
    const auto path = asset_path_for(uri != nullptr ? uri : "");
    // An address that yields no path and a path without an asset both end as null, so one check
    // below covers the two cases.
    const PageAsset* asset = path ? find_page_asset(*path) : nullptr;
    if (asset == nullptr) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s is not part of the page", uri);
      webkit_uri_scheme_request_finish_error(request, error);
      // WebKit keeps its own copy of the error, so this one is still ours to free.
      g_error_free(error);
      return;
    }
    // The bytes live as long as the program; the stream only borrows them.
    GInputStream* stream =
        g_memory_input_stream_new_from_data(asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
    // The C calls need a terminated string, which this copy provides for both the content type and
    // the header.
    const std::string mime(asset->mime);
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", mime.c_str());
    // The policy travels with each file served here, so a document is bound by it from its first
    // byte and needs no tag of its own.
    soup_message_headers_append(headers, "Content-Security-Policy", std::string(kContentSecurityPolicy).c_str());
    // Makes WebKit hold to the type given above instead of guessing one from the bytes, so an
    // asset needs its right MIME type to work.
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    // The request holds its own references from here on; these two only drop the ones made in this
    // function.
    g_object_unref(response);
    g_object_unref(stream);
  }

  // Receives what the page posts to the bridge. A value that is not a string is passed on as empty
  // text rather than dropped, so it still gets a number and can be answered.
  static gboolean script_message(WebKitUserContentManager* /*manager*/, JSCValue* value,
                                 WebKitScriptMessageReply* reply, gpointer self) {
    const std::string text = jsc_value_is_string(value) ? take_string(jsc_value_to_string(value)) : std::string();
    static_cast<GtkWebView*>(self)->on_page_message(text, reply, jsc_value_get_context(value));
    // TRUE tells WebKit that the reply is taken care of, even though it may be completed long
    // after this handler has returned.
    return TRUE;
  }

  // Serves the visibility trace only. It answers at once with null, so these messages never enter
  // pending_replies_ and the promise in the page still settles.
  static gboolean visibility_message(WebKitUserContentManager* /*manager*/, JSCValue* value,
                                     WebKitScriptMessageReply* reply, gpointer /*self*/) {
    const std::string state = jsc_value_is_string(value) ? take_string(jsc_value_to_string(value)) : std::string();
    report_diagnostic("page visibility: " + state);
    JSCValue* answer = jsc_value_new_null(jsc_value_get_context(value));
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
  }

  // Decides on each navigation and each new window before it happens. Returning TRUE means the
  // decision was made here, so each verdict has to call use or ignore on it.
  static gboolean decide_policy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer self) {
    // This must come before the cast below: a response decision is not a navigation decision and
    // carries no navigation action.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // the default: show it
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* raw_uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string uri = raw_uri != nullptr ? raw_uri : "";
    // Load is the fallback for whatever is neither a new window nor a direct click, such as the
    // first load or a script changing the location. A clicked link that was redirected is judged
    // as Load too, because the user did not pick the new target.
    NavigationKind kind = NavigationKind::Load;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      kind = NavigationKind::NewWindow;
    } else if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
               !webkit_navigation_action_is_redirect(action)) {
      kind = NavigationKind::LinkClick;
    }
    switch (judge_navigation(uri, kind)) {
      case NavigationVerdict::Allow:
        webkit_policy_decision_use(decision);
        break;
      case NavigationVerdict::OpenInBrowser:
        // The view stays on its current page; only the browser gets the address.
        webkit_policy_decision_ignore(decision);
        static_cast<GtkWebView*>(self)->events_.open_in_browser(uri);
        break;
      case NavigationVerdict::Refuse:
        webkit_policy_decision_ignore(decision);
        // Addresses can be very long, for example data: ones, so at most the first 200 characters
        // are printed.
        report_diagnostic("refused to navigate the window to " + uri.substr(0, 200));
        break;
    }
    return TRUE;
  }

  static GtkWidget* create_view(WebKitWebView* /*view*/, WebKitNavigationAction* /*action*/, gpointer /*self*/) {
    return nullptr;  // the page never gets a second window
  }

  static void load_changed(WebKitWebView* /*view*/, WebKitLoadEvent event, gpointer self) {
    // A new document: its scripts have not registered any listener yet.
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<GtkWebView*>(self)->events_.document_started();
  }

  static gboolean web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self) {
    auto* web_view = static_cast<GtkWebView*>(self);
    report_diagnostic(std::string("the page's web process ended (") +
                      (reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory") + ")");
    // The limit is tested first, so the owner is no longer asked once the reloads are used up. The
    // count goes up only when a reload really starts; a refusal by the owner costs nothing.
    if (web_view->web_process_restarts_ < kMaxWebProcessRestarts && web_view->events_.may_reload()) {
      ++web_view->web_process_restarts_;
      webkit_web_view_load_uri(view, std::string(kPageStartUrl).c_str());
    }
    return FALSE;
  }

  // Rebuilds WebKit's menu from the entries worth keeping. A menu with Back, Reload and Copy comes
  // out with Copy alone.
  static gboolean context_menu(WebKitWebView* /*view*/, WebKitContextMenu* menu, GdkEvent* /*event*/,
                               WebKitHitTestResult* /*hit*/, gpointer /*self*/) {
    // The actions are collected before the menu is emptied, because removing the items may free
    // them while the list is still being walked.
    std::vector<WebKitContextMenuAction> kept;
    for (GList* it = webkit_context_menu_get_items(menu); it != nullptr; it = it->next) {
      auto* item = static_cast<WebKitContextMenuItem*>(it->data);
      const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
      if (keeps_context_action(action)) kept.push_back(action);
    }
    if (kept.empty()) return TRUE;  // no menu at all
    webkit_context_menu_remove_all(menu);
    for (const WebKitContextMenuAction action : kept) {
      webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(action));
    }
    // FALSE lets WebKit show the menu, now in its reduced form.
    return FALSE;
  }
};

GtkWebView::~GtkWebView() { release_replies(); }

// Drops both references of each waiting message. Clearing the map makes a second call harmless,
// which matters because the destructor calls this again after an explicit release.
void GtkWebView::release_replies() {
  for (auto& [id, pending] : pending_replies_) {
    g_object_unref(pending.context);
    webkit_script_message_reply_unref(pending.reply);
  }
  pending_replies_.clear();
}

void GtkWebView::create(GtkWidget* window, const GtkWebViewOptions& options, Events events) {
  // Stored before anything can fire. The handlers call these functions without testing them, so
  // all five have to be set: an empty std::function throws when called.
  events_ = std::move(events);
  // Website data (the page's local storage keeps its language) under the product's own
  // data folder instead of WebKit's defaults.
  const std::string data_root = std::string(g_get_user_data_dir()) + "/morrowdesk/webkit";
  const std::string data_dir = data_root + "/data";
  const std::string cache_dir = data_root + "/cache";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                   "base-cache-directory", cache_dir.c_str(), nullptr);
  // The context keeps its own reference to the data manager, so ours can go right after.
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // One small page from memory: no need for large in-memory caches.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  const std::string scheme(kPageScheme);
  // The handler gets this object's address with no clean-up hook, as do the signals below, so the
  // object must stay in place while the context or the view can still call back. The scheme also
  // has to be known before the load at the end of this function.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), Callbacks::scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  // The bridge: injected into the top frame of the product's own page only, before any
  // page script runs.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string allowed = std::string(kPageOrigin) + "/*";
  // WebKit expects a list ended by null. The entry points into `allowed`, which therefore has to
  // outlive both uses of the list, here and in add_visibility_trace().
  const gchar* allow_list[] = {allowed.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(options.bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  const std::string handler(kMessageHandlerName);
  // Connected before the handler is registered, so no message can arrive while nobody listens. The
  // part after the double colon must equal the registered name.
  g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(Callbacks::script_message), this);
  // The null world name means the default script world, the one the page's own scripts and the
  // injected bridge run in.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), nullptr);
  if (options.trace_visibility) add_visibility_trace(content, allow_list);

  WebKitSettings* settings = webkit_settings_new();
  // window.open reaches the navigation policy (which hands web addresses to the browser)
  // even when it is not the direct result of a click.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  // Only the presence of the variable counts: an empty value or "0" turns the inspector on as
  // well.
  webkit_settings_set_enable_developer_extras(settings, g_getenv("MORROWDESK_WEB_INSPECTOR") != nullptr ? TRUE : FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_enable_javascript_markup(settings, TRUE);

  // The context and the content manager can only be given at construction, which is why
  // g_object_new is used. The view takes its own references, so the three below are released.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                       "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);

  // The page's own background, so the window never flashes white while it loads.
  const GdkRGBA background{0x0f / 255.0, 0x0f / 255.0, 0x0f / 255.0, 1.0};
  webkit_web_view_set_background_color(view_, &background);
  // All handlers are connected before the load starts, so the very first navigation already passes
  // through decide_policy and load_changed.
  g_signal_connect(view_, "decide-policy", G_CALLBACK(Callbacks::decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(Callbacks::create_view), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(Callbacks::load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(Callbacks::web_process_terminated), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(Callbacks::context_menu), this);
  // The container takes over the new view's floating reference. view_ is therefore only borrowed
  // and has to be cleared through widget_gone() when the window is destroyed.
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view_));
  webkit_web_view_load_uri(view_, std::string(kPageStartUrl).c_str());
}

// What the page's document says of its own visibility, from the start and at each change:
// WebKit derives it from the window (hidden, minimised) and the page stops its animations by it.
void GtkWebView::add_visibility_trace(WebKitUserContentManager* content, const char* const* allow_list) {
  // The script below spells this name out again; the two must stay the same or the messages reach
  // no handler.
  static constexpr const char kHandler[] = "morrowdeskVisibility";
  static constexpr const char kScript[] =
      "(() => { const tell = () => window.webkit.messageHandlers.morrowdeskVisibility.postMessage("
      "document.visibilityState); document.addEventListener('visibilitychange', tell); tell(); })();";
  WebKitUserScript* script = webkit_user_script_new(kScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + kHandler).c_str(),
                   G_CALLBACK(Callbacks::visibility_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandler, nullptr);
}

void GtkWebView::on_page_message(const std::string& text, WebKitScriptMessageReply* reply, JSCContext* context) {
  // Every message is answered through its own reply object, which waits here under a number
  // of its own until that number is answered.
  const std::uint64_t id = next_reply_id_++;
  // WebKit only lends the reply and the context for the length of the signal, so a reference to
  // each is taken here. The entry must exist before events_.message runs, because the receiver may
  // answer at once from inside that call.
  pending_replies_.emplace(
      id, PendingReply{webkit_script_message_reply_ref(reply), static_cast<JSCContext*>(g_object_ref(context))});
  // The document that sent it is the one the view shows.
  const char* current = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
  events_.message(current != nullptr ? current : "", text, id);
}

// Runs the batch as a script in the page's default world. No callback is given, so neither the
// script's result nor an error in it comes back here.
void GtkWebView::deliver_events(const PageEvents& events) {
  if (view_ == nullptr) return;
  const std::string script = event_delivery_script(events);
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// Hands both references over to the caller, who must release them. The entry is erased at the same
// time, so a message can be answered only once: a second reply() or forget() with that number
// finds nothing. `context` is left untouched when null is returned.
WebKitScriptMessageReply* GtkWebView::take_reply(std::uint64_t id, JSCContext** context) {
  const auto it = pending_replies_.find(id);
  if (it == pending_replies_.end()) return nullptr;
  const PendingReply pending = it->second;
  pending_replies_.erase(it);
  *context = pending.context;
  return pending.reply;
}

// Completes the page's call: success delivers the value, failure delivers the error text, which
// rejects the promise in the page. A number that is unknown or already answered is ignored.
void GtkWebView::reply(std::uint64_t id, const CommandResult& result) {
  JSCContext* context = nullptr;
  WebKitScriptMessageReply* reply = take_reply(id, &context);
  if (reply == nullptr) return;
  if (result.ok) {
    const std::string json = to_json_text(result.value);
    JSCValue* value = jsc_value_new_from_json(context, json.c_str());
    // If the JSON gives no value the page receives null, so the call still settles.
    if (value == nullptr) value = jsc_value_new_null(context);
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(reply, result.error.c_str());
  }
  // Releases the references taken in on_page_message(), now that WebKit has its answer.
  webkit_script_message_reply_unref(reply);
  g_object_unref(context);
}

// Rejects the call instead of just releasing it, using the same one-time hand-over as reply(). A
// late reply() for this number then does nothing.
void GtkWebView::forget(std::uint64_t id) {
  JSCContext* context = nullptr;
  WebKitScriptMessageReply* reply = take_reply(id, &context);
  if (reply == nullptr) return;
  webkit_script_message_reply_return_error_message(reply, "the page that asked has been replaced");
  webkit_script_message_reply_unref(reply);
  g_object_unref(context);
}

}  // namespace md::gtk
