#include "shell/gtk/gtk_shell.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <sstream>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "core/app/app.hpp"
#include "core/context/product.hpp"
#include "core/lifecycle/startup.hpp"
#include "core/tray/tray_actions.hpp"
#include "core/util/diagnostics.hpp"
#include "shell/page/page_assets.hpp"
#include "shell/page/page_bridge.hpp"

namespace md::gtk {

// The page and the bridge rules shared with the other desktop shell.
using page::asset_path_for;
using page::BridgeConfig;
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
using page::webkit_bridge_script;

namespace {

constexpr int kWindowWidth = 900;
constexpr int kWindowHeight = 600;
constexpr std::string_view kWindowTitle = "Morrowdesk";
constexpr int kMaxWebProcessRestarts = 3;

std::string take_string(gchar* text) {
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

// Milliseconds since this process started, from the kernel's record of its start.
long long ms_since_process_start() {
  gchar* contents = nullptr;
  if (!g_file_get_contents("/proc/self/stat", &contents, nullptr, nullptr)) return -1;
  const std::string text = take_string(contents);
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long start_ticks = 0;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 22) start_ticks = std::stoull(field);
  }
  timespec boot{};
  clock_gettime(CLOCK_BOOTTIME, &boot);
  const long ticks = sysconf(_SC_CLK_TCK);
  if (ticks <= 0) return -1;
  const long long now_ms = static_cast<long long>(boot.tv_sec) * 1000 + boot.tv_nsec / 1000000;
  return now_ms - static_cast<long long>(start_ticks * 1000ULL / static_cast<unsigned long long>(ticks));
}

// Start-up trace (MORROWDESK_TRACE_STARTUP=1): milestones in ms since the process started.
void trace_step(bool enabled, const char* what) {
  if (!enabled) return;
  report_diagnostic(std::string("startup: ") + what + " at +" + std::to_string(ms_since_process_start()) + " ms");
}

GdkPixbuf* load_icon() {
  const PageAsset* icon = find_page_asset("icon.png");
  if (icon == nullptr) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(icon->bytes.data()), icon->bytes.size(),
                              nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf != nullptr) g_object_ref(pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pixbuf;
}

DialogAnswer answer_for(DialogKind kind, int response) {
  switch (response) {
    case GTK_RESPONSE_OK:
      return DialogAnswer::Ok;
    case GTK_RESPONSE_CANCEL:
      return DialogAnswer::Cancel;
    case GTK_RESPONSE_YES:
      return DialogAnswer::Yes;
    case GTK_RESPONSE_NO:
      return DialogAnswer::No;
    default:
      break;
  }
  // Closed without a button (window close, Escape): an information box counts as
  // acknowledged and an OK/Cancel box as cancelled, as message boxes do; a yes/no question
  // has no answer.
  switch (kind) {
    case DialogKind::Info:
      return DialogAnswer::Ok;
    case DialogKind::OkCancel:
      return DialogAnswer::Cancel;
    case DialogKind::YesNo:
      return DialogAnswer::None;
  }
  return DialogAnswer::None;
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
    default:
      return false;
  }
}

std::string tray_icon_path() {
  // The indicator takes an image file: the embedded icon is written once to the product's
  // data folder (again only when it differs).
  const PageAsset* icon = find_page_asset("icon.png");
  const std::string dir = std::string(g_get_user_data_dir()) + "/morrowdesk/icons";
  std::string path = dir + "/" + std::string(kAppIdentifier) + ".png";
  if (icon == nullptr) return path;
  gchar* existing = nullptr;
  gsize length = 0;
  const bool same = g_file_get_contents(path.c_str(), &existing, &length, nullptr) != FALSE &&
                    std::string_view(existing, length) == icon->bytes;
  g_free(existing);
  if (!same) {
    g_mkdir_with_parents(dir.c_str(), 0700);
    GError* error = nullptr;
    if (!g_file_set_contents(path.c_str(), icon->bytes.data(), static_cast<gssize>(icon->bytes.size()), &error)) {
      report_diagnostic(std::string("cannot write the tray icon: ") + error->message);
      g_error_free(error);
    }
  }
  return path;
}

}  // namespace

struct GtkShell::OpenDialog {
  GtkShell* shell;
  DialogKind kind;
};

// The GTK and WebKit signal handlers. All run on the UI thread.
struct GtkShell::Callbacks {
  static gboolean delete_event(GtkWidget* /*widget*/, GdkEvent* /*event*/, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    // Core decides: hidden unless the program is quitting.
    return handle_window_close(shell->app()) ? FALSE : TRUE;
  }

  static void window_destroyed(GtkWidget* /*widget*/, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    shell->window_ = nullptr;
    shell->view_ = nullptr;
    shell->window_exists_ = false;
    shell->page_closed();
  }

  static gboolean quit_signal(gpointer self) {
    static_cast<GtkShell*>(self)->request_exit(0);
    return G_SOURCE_CONTINUE;
  }

  static void scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    trace_step(static_cast<GtkShell*>(self)->options_.trace_startup, uri);
    const auto path = asset_path_for(uri != nullptr ? uri : "");
    const PageAsset* asset = path ? find_page_asset(*path) : nullptr;
    if (asset == nullptr) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s is not part of the page", uri);
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    // The bytes live as long as the program; the stream only borrows them.
    GInputStream* stream =
        g_memory_input_stream_new_from_data(asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
    const std::string mime(asset->mime);
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", mime.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", std::string(kContentSecurityPolicy).c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  static gboolean script_message(WebKitUserContentManager* /*manager*/, JSCValue* value,
                                 WebKitScriptMessageReply* reply, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    const std::string text = jsc_value_is_string(value) ? take_string(jsc_value_to_string(value)) : std::string();
    shell->on_page_message(text, reply, jsc_value_get_context(value));
    return TRUE;
  }

  static gboolean visibility_message(WebKitUserContentManager* /*manager*/, JSCValue* value,
                                     WebKitScriptMessageReply* reply, gpointer /*self*/) {
    const std::string state = jsc_value_is_string(value) ? take_string(jsc_value_to_string(value)) : std::string();
    report_diagnostic("page visibility: " + state);
    JSCValue* answer = jsc_value_new_null(jsc_value_get_context(value));
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
  }

  static gboolean decide_policy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer self) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // the default: show it
    auto* shell = static_cast<GtkShell*>(self);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* raw_uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string uri = raw_uri != nullptr ? raw_uri : "";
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
        webkit_policy_decision_ignore(decision);
        shell->open_in_browser(uri);
        break;
      case NavigationVerdict::Refuse:
        webkit_policy_decision_ignore(decision);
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
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<GtkShell*>(self)->page_document_started();
  }

  static gboolean web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    report_diagnostic(std::string("the page's web process ended (") +
                      (reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory") + ")");
    if (shell->web_process_restarts_ < kMaxWebProcessRestarts && shell->running_) {
      ++shell->web_process_restarts_;
      webkit_web_view_load_uri(view, std::string(kPageStartUrl).c_str());
    }
    return FALSE;
  }

  static gboolean context_menu(WebKitWebView* /*view*/, WebKitContextMenu* menu, GdkEvent* /*event*/,
                               WebKitHitTestResult* /*hit*/, gpointer /*self*/) {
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
    return FALSE;
  }

  static void dialog_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* open = static_cast<OpenDialog*>(data);
    GtkShell* shell = open->shell;
    const auto it = shell->open_dialogs_.find(GTK_WIDGET(dialog));
    if (it != shell->open_dialogs_.end()) {
      if (it->second) it->second->set_value(answer_for(open->kind, response));
      shell->open_dialogs_.erase(it);
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
  }

  static gboolean setup_fallback(gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    shell->fallback_source_ = 0;
    shell->setup_fallback_elapsed();
    return G_SOURCE_REMOVE;
  }

  static gboolean flush(gpointer self) {
    static_cast<GtkShell*>(self)->flush_page();
    return G_SOURCE_REMOVE;
  }
};

GtkShell::GtkShell(App& app, UiQueue& ui, GtkPower& power, GtkShellOptions options)
    : PageEngine(app), ui_(ui), power_(power), options_(options) {}

GtkShell::~GtkShell() {
  tray_.destroy();
  for (auto& [id, pending] : pending_replies_) {
    g_object_unref(pending.context);
    webkit_script_message_reply_unref(pending.reply);
  }
  pending_replies_.clear();
  if (window_ != nullptr) gtk_widget_destroy(window_);
  if (loop_ != nullptr) g_main_loop_unref(loop_);
}

int GtkShell::run() {
  if (!gtk_init_check(nullptr, nullptr)) {
    write_stderr(
        "morrowdesk-installer: failed to start: cannot open the display (is DISPLAY set?); --headless runs without "
        "one\n");
    return 1;
  }
  trace_step(options_.trace_startup, "display open");
  ui_.bind_to_current_thread();
  running_ = true;
  loop_ = g_main_loop_new(nullptr, FALSE);
  // Ending the session or the process the usual ways runs the orderly exit, so the server
  // never outlives the program.
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(signal_number, Callbacks::quit_signal, this);
  }
  create_window();
  power_.attach(GTK_WINDOW(window_));
  trace_step(options_.trace_startup, "window shown");
  // The page's own loading (its files, the web process's start) needs this thread too: the
  // set-up step waits for the page, or runs after a while without it.
  start_page(true);
  g_main_loop_run(loop_);

  running_ = false;
  stop_page();
  ui_.close();
  close_dialogs();
  const int code = exit_code();
  run_exit_step(app());
  power_.detach();
  tray_.destroy();
  return code;
}

void GtkShell::setup_starting_impl() {
  // The window's icon too waits for the page: its image loader is not needed before.
  if (window_ != nullptr) {
    if (GdkPixbuf* icon = load_icon()) {
      gtk_window_set_icon(GTK_WINDOW(window_), icon);
      g_object_unref(icon);
    }
  }
}

void GtkShell::setup_done_impl() { trace_step(options_.trace_startup, "set-up step done"); }

void GtkShell::arm_fallback_impl(unsigned ms) {
  cancel_fallback_impl();
  fallback_source_ = g_timeout_add(ms, Callbacks::setup_fallback, this);
}

void GtkShell::cancel_fallback_impl() {
  if (fallback_source_ != 0) g_source_remove(fallback_source_);
  fallback_source_ = 0;
}

void GtkShell::create_window() {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), std::string(kWindowTitle).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), kWindowWidth, kWindowHeight);
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
  // The page's own background from the first frame, before the web view has drawn anything.
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: #0f0f0f; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  g_signal_connect(window_, "delete-event", G_CALLBACK(Callbacks::delete_event), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(Callbacks::window_destroyed), this);
  create_web_view();
  gtk_widget_show_all(window_);
  window_exists_ = true;
}

void GtkShell::create_web_view() {
  // Website data (the page's local storage keeps its language) under the product's own
  // data folder instead of WebKit's defaults.
  const std::string data_root = std::string(g_get_user_data_dir()) + "/morrowdesk/webkit";
  const std::string data_dir = data_root + "/data";
  const std::string cache_dir = data_root + "/cache";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                   "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // One small page from memory: no need for large in-memory caches.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  const std::string scheme(kPageScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), Callbacks::scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  // The bridge: injected into the top frame of the product's own page only, before any
  // page script runs.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string allowed = std::string(kPageOrigin) + "/*";
  const gchar* allow_list[] = {allowed.c_str(), nullptr};
  const std::string source = webkit_bridge_script(BridgeConfig{.help_docs_url = app().settings.help_docs_url()});
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  const std::string handler(kMessageHandlerName);
  g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(Callbacks::script_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), nullptr);
  if (options_.trace_visibility) add_visibility_trace(content, allow_list);

  WebKitSettings* settings = webkit_settings_new();
  // window.open reaches the navigation policy (which hands web addresses to the browser)
  // even when it is not the direct result of a click.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, g_getenv("MORROWDESK_WEB_INSPECTOR") != nullptr ? TRUE : FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_enable_javascript_markup(settings, TRUE);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                       "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);

  // The page's own background, so the window never flashes white while it loads.
  const GdkRGBA background{0x0f / 255.0, 0x0f / 255.0, 0x0f / 255.0, 1.0};
  webkit_web_view_set_background_color(view_, &background);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(Callbacks::decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(Callbacks::create_view), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(Callbacks::load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(Callbacks::web_process_terminated), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(Callbacks::context_menu), this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  webkit_web_view_load_uri(view_, std::string(kPageStartUrl).c_str());
}

// What the page's document says of its own visibility, from the start and at each change:
// WebKit derives it from the window (hidden, minimised) and the page stops its animations by it.
void GtkShell::add_visibility_trace(WebKitUserContentManager* content, const char* const* allow_list) {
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

// ------------------------------------------------------------------------------ the page

void GtkShell::on_page_message(const std::string& text, WebKitScriptMessageReply* reply, JSCContext* context) {
  // Every message is answered through its own reply object, which waits here under a number
  // of its own until the engine answers that number.
  const std::uint64_t id = next_reply_id_++;
  pending_replies_.emplace(
      id, PendingReply{webkit_script_message_reply_ref(reply), static_cast<JSCContext*>(g_object_ref(context))});
  // The document that sent it is the one the view shows.
  const char* current = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
  page_message(current != nullptr ? current : "", text, id);
}

void GtkShell::first_command_impl(const std::string& command) {
  if (!options_.trace_startup) return;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
  char line[200];
  std::snprintf(line, sizeof line, "startup: first command '%s' at %lld.%06lld (%lld ms after start)", command.c_str(),
                static_cast<long long>(micros / 1000000), static_cast<long long>(micros % 1000000),
                ms_since_process_start());
  report_diagnostic(line);
}

bool GtkShell::on_ui_thread_impl() const { return ui_.on_ui_thread(); }

bool GtkShell::wake_flush_impl() {
  g_idle_add_full(G_PRIORITY_DEFAULT, Callbacks::flush, this, nullptr);
  return true;
}

void GtkShell::deliver_events_impl(const PageEvents& events) {
  if (view_ == nullptr) return;
  const std::string script = event_delivery_script(events);
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

WebKitScriptMessageReply* GtkShell::take_reply(std::uint64_t id, JSCContext** context) {
  const auto it = pending_replies_.find(id);
  if (it == pending_replies_.end()) return nullptr;
  const PendingReply pending = it->second;
  pending_replies_.erase(it);
  *context = pending.context;
  return pending.reply;
}

void GtkShell::deliver_reply_impl(std::uint64_t id, const CommandResult& result) {
  JSCContext* context = nullptr;
  WebKitScriptMessageReply* reply = take_reply(id, &context);
  if (reply == nullptr) return;
  if (result.ok) {
    const std::string json = to_json_text(result.value);
    JSCValue* value = jsc_value_new_from_json(context, json.c_str());
    if (value == nullptr) value = jsc_value_new_null(context);
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(reply, result.error.c_str());
  }
  webkit_script_message_reply_unref(reply);
  g_object_unref(context);
}

void GtkShell::forget_reply_impl(std::uint64_t id) {
  // The document that asked is gone; its reply object is still completed, so WebKit never
  // holds a call that nobody answers.
  JSCContext* context = nullptr;
  WebKitScriptMessageReply* reply = take_reply(id, &context);
  if (reply == nullptr) return;
  webkit_script_message_reply_return_error_message(reply, "the page that asked has been replaced");
  webkit_script_message_reply_unref(reply);
  g_object_unref(context);
}

// ------------------------------------------------------------------------------ window

void GtkShell::window(WindowAction action) {
  ui_.run_or_post([this, action] { apply_window_action(action); });
}

void GtkShell::apply_window_action(WindowAction action) {
  if (window_ == nullptr) return;
  GtkWindow* window = GTK_WINDOW(window_);
  switch (action) {
    case WindowAction::Unminimize:
      gtk_window_deiconify(window);
      break;
    case WindowAction::Show:
      gtk_widget_show(window_);
      break;
    case WindowAction::Focus:
      gtk_window_present_with_time(window, GDK_CURRENT_TIME);
      break;
    case WindowAction::Hide:
      gtk_widget_hide(window_);
      break;
  }
}

// ------------------------------------------------------------------------------ tray

void GtkShell::create_tray() {
  ui_.run_or_post([this] {
    tray_.create(tray_icon_path(), [this](const std::string& id) {
      // Clicks join the UI queue, in order with the page's commands.
      ui_.post([this, id] { handle_tray_click(app(), id); });
    });
  });
}

void GtkShell::set_tray_menu(const TrayMenu& menu) {
  ui_.run_or_post([this, menu] { tray_.set_menu(menu); });
}

// ------------------------------------------------------------------------------ message boxes

DialogAnswer GtkShell::ask_impl(DialogKind kind, std::string_view title, std::string_view message) {
  if (!running_) return DialogAnswer::None;
  auto promise = std::make_shared<std::promise<DialogAnswer>>();
  std::future<DialogAnswer> answer = promise->get_future();
  ui_.post([this, kind, title = std::string(title), message = std::string(message), promise] {
    show_dialog(kind, title, message, promise);
  });
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return DialogAnswer::None;  // the program ended before the box could be shown
  }
}

void GtkShell::inform(std::string_view title, std::string_view message) {
  ui_.run_or_post([this, title = std::string(title), message = std::string(message)] {
    show_dialog(DialogKind::Info, title, message, nullptr);
  });
}

void GtkShell::show_dialog(DialogKind kind, const std::string& title, const std::string& message,
                           std::shared_ptr<std::promise<DialogAnswer>> answer) {
  // The first button is the default one, as in the platform's own message boxes.
  GtkButtonsType buttons = GTK_BUTTONS_OK;
  GtkMessageType type = GTK_MESSAGE_INFO;
  int default_response = GTK_RESPONSE_OK;
  if (kind == DialogKind::OkCancel) {
    buttons = GTK_BUTTONS_OK_CANCEL;
    type = GTK_MESSAGE_QUESTION;
  } else if (kind == DialogKind::YesNo) {
    buttons = GTK_BUTTONS_YES_NO;
    type = GTK_MESSAGE_QUESTION;
    default_response = GTK_RESPONSE_YES;
  }
  GtkWindow* parent = window_ != nullptr && gtk_widget_get_visible(window_) ? GTK_WINDOW(window_) : nullptr;
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, type, buttons, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), parent != nullptr ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(dialog), FALSE);
  open_dialogs_.emplace(dialog, std::move(answer));
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(Callbacks::dialog_response), new OpenDialog{this, kind},
      [](gpointer data, GClosure*) { delete static_cast<OpenDialog*>(data); }, GConnectFlags{});
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), default_response);
  gtk_widget_show_all(dialog);
  if (GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), default_response)) {
    gtk_widget_grab_focus(button);
  }
  gtk_window_present(GTK_WINDOW(dialog));
}

void GtkShell::close_dialogs() {
  // Nobody can answer any more.
  auto dialogs = std::move(open_dialogs_);
  open_dialogs_.clear();
  for (auto& [dialog, answer] : dialogs) {
    if (answer) answer->set_value(DialogAnswer::None);
    gtk_widget_destroy(dialog);
  }
}

// ------------------------------------------------------------------------------ opener

Status GtkShell::open_web_address_impl(const std::string& address) {
  // The desktop's default handler of web addresses, else xdg-open (which also honours
  // $BROWSER). xdg-open waits for the browser it starts, so it runs on its own.
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) return {};
  std::string text = error != nullptr ? error->message : "no application opens web addresses";
  g_clear_error(&error);
  char program[] = "xdg-open";
  std::string argument = address;
  char* argv[] = {program, argument.data(), nullptr};
  if (g_spawn_async(
          nullptr, argv, nullptr,
          static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDIN_FROM_DEV_NULL),
          nullptr, nullptr, nullptr, &error)) {
    return {};
  }
  text += std::string("; xdg-open: ") + (error != nullptr ? error->message : "cannot be started");
  g_clear_error(&error);
  report_diagnostic("cannot open " + address + ": " + text);
  return fail(text);
}

// ------------------------------------------------------------------------------ exit and queue

void GtkShell::end_loop_impl() {
  ui_.run_or_post([this] { quit_loop(); });
}

void GtkShell::quit_loop() {
  if (loop_ != nullptr) g_main_loop_quit(loop_);
}

void GtkShell::post_ui(std::function<void()> task) { ui_.post(std::move(task)); }

}  // namespace md::gtk
