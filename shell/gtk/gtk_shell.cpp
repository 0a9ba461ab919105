/*
 * Runs the desktop shell: a GTK window with a web view, a tray icon and message boxes, driven by
 * one main loop. run builds the window, starts the page, blocks in the loop and then tears things
 * down in a fixed order. Window, tray and message box calls are passed through the UI queue so
 * that GTK is touched on the UI thread alone. The page's messages go from the web view to the
 * PageEngine base, which sends events and replies back through the _impl methods.
 */
#include "shell/gtk/gtk_shell.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <sstream>

#include <glib-unix.h>
#include <gtk/gtk.h>

#include "core/app/app.hpp"
#include "core/context/product.hpp"
#include "core/lifecycle/startup.hpp"
#include "core/tray/tray_actions.hpp"
#include "core/util/diagnostics.hpp"
#include "shell/page/page_assets.hpp"
#include "shell/page/page_bridge.hpp"

namespace md::gtk {

// The page and the bridge rules shared with the other desktop shell.
using page::BridgeConfig;
using page::find_page_asset;
using page::PageAsset;
using page::PageEvents;
using page::webkit_bridge_script;

namespace {

constexpr int kWindowWidth = 900;
constexpr int kWindowHeight = 600;
constexpr std::string_view kWindowTitle = "Morrowdesk";

// Milliseconds since this process started, from the kernel's record of its start.
long long ms_since_process_start() {
  // The result is -1 when the file cannot be read, when its text has no closing parenthesis or
  // when the tick rate is unknown.
  gchar* contents = nullptr;
  if (!g_file_get_contents("/proc/self/stat", &contents, nullptr, nullptr)) return -1;
  const std::string text = contents;
  g_free(contents);
  // The second field is the process name in parentheses, which may itself hold spaces or
  // parentheses; the last ')' is the one that surely ends it.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  // Skips the parenthesis and the space after it, so the first field read is number 3, where the
  // loop starts counting.
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long start_ticks = 0;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    // Field 22 is the start time in clock ticks since boot.
    if (i == 22) start_ticks = std::stoull(field);
  }
  timespec boot{};
  // The boot clock is the one to compare with, as it counts from boot and includes time spent
  // suspended, like the start time in the record.
  clock_gettime(CLOCK_BOOTTIME, &boot);
  const long ticks = sysconf(_SC_CLK_TCK);
  if (ticks <= 0) return -1;
  const long long now_ms = static_cast<long long>(boot.tv_sec) * 1000 + boot.tv_nsec / 1000000;
  // With 100 ticks a second, a start at tick 12345 is 123450 ms after boot; if the clock now reads
  // 123600 ms, the result is 150.
  return now_ms - static_cast<long long>(start_ticks * 1000ULL / static_cast<unsigned long long>(ticks));
}

// Start-up trace (MORROWDESK_TRACE_STARTUP=1): milestones in ms since the process started.
void trace_step(bool enabled, const char* what) {
  if (!enabled) return;
  report_diagnostic(std::string("startup: ") + what + " at +" + std::to_string(ms_since_process_start()) + " ms");
}

// Returns a reference the caller must release, or null when the icon is missing or cannot be
// decoded.
GdkPixbuf* load_icon() {
  const PageAsset* icon = find_page_asset("icon.png");
  if (icon == nullptr) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(icon->bytes.data()), icon->bytes.size(),
                              nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    // The loader owns the pixbuf it hands out, so a reference of our own is needed for it to
    // outlive the unref below.
    if (pixbuf != nullptr) g_object_ref(pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pixbuf;
}

// Returns the path even when the icon is missing or cannot be written, so the caller gets a name
// but no promise that the file exists.
std::string tray_icon_path() {
  // The indicator takes an image file: the embedded icon is written once to the product's
  // data folder (again only when it differs).
  const PageAsset* icon = find_page_asset("icon.png");
  const std::string dir = std::string(g_get_user_data_dir()) + "/morrowdesk/icons";
  std::string path = dir + "/" + std::string(kAppIdentifier) + ".png";
  if (icon == nullptr) return path;
  gchar* existing = nullptr;
  gsize length = 0;
  // The contents are compared only after a successful read; otherwise existing is still null,
  // which g_free accepts.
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

// The GTK signal handlers of the window and the loop. All run on the UI thread.
struct GtkShell::Callbacks {
  // Returning TRUE stops GTK's default action, which destroys the window; FALSE lets it go ahead,
  // and window_destroyed follows.
  static gboolean delete_event(GtkWidget* /*widget*/, GdkEvent* /*event*/, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    // Core decides: hidden unless the program is quitting.
    return handle_window_close(shell->app()) ? FALSE : TRUE;
  }

  static void window_destroyed(GtkWidget* /*widget*/, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    // Cleared first, so that window actions, dialogs and the destructor no longer use a widget
    // that is going away.
    shell->window_ = nullptr;
    shell->web_view_.widget_gone();
    shell->window_exists_ = false;
    shell->page_closed();
  }

  // GLib calls this from the main loop and not inside the signal itself, so ordinary code may run
  // here. Keeping the source means a second signal also asks for the orderly exit.
  static gboolean quit_signal(gpointer self) {
    static_cast<GtkShell*>(self)->request_exit(0);
    return G_SOURCE_CONTINUE;
  }

  static gboolean setup_fallback(gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    // Returning G_SOURCE_REMOVE ends this source, so its id is forgotten first; otherwise
    // cancel_fallback_impl would try to remove a source that is already gone.
    shell->fallback_source_ = 0;
    shell->setup_fallback_elapsed();
    return G_SOURCE_REMOVE;
  }

  static gboolean flush(gpointer self) {
    static_cast<GtkShell*>(self)->flush_page();
    return G_SOURCE_REMOVE;
  }
};

GtkShell::GtkShell(App& app, page::UiQueue& ui, GtkPower& power, GtkShellOptions options)
    : PageEngine(app), ui_(ui), power_(power), options_(options) {}

// Destroying the window fires window_destroyed, which still uses web_view_ and the base class.
// That works here because members and base are destroyed only after this body has run.
GtkShell::~GtkShell() {
  tray_.destroy();
  web_view_.release_replies();
  if (window_ != nullptr) gtk_widget_destroy(window_);
  if (loop_ != nullptr) g_main_loop_unref(loop_);
}

int GtkShell::run() {
  // gtk_init_check reports a missing display, where gtk_init would end the process; the caller
  // gets exit code 1 and nothing below has been set up.
  if (!gtk_init_check(nullptr, nullptr)) {
    write_stderr(
        "morrowdesk-installer: failed to start: cannot open the display (is DISPLAY set?); --headless runs without "
        "one\n");
    return 1;
  }
  trace_step(options_.trace_startup, "display open");
  // Must come before anything is sent through run_or_post, which relies on knowing the UI thread.
  ui_.bind_to_current_thread();
  // From here until the loop ends, ask_impl accepts questions and the web view may reload.
  running_ = true;
  loop_ = g_main_loop_new(nullptr, FALSE);
  // Ending the session or the process the usual ways runs the orderly exit, so the server
  // never outlives the program.
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(signal_number, Callbacks::quit_signal, this);
  }
  create_window();
  // Needs the window just made; a keep-awake request that came in earlier takes effect now.
  power_.attach(GTK_WINDOW(window_));
  trace_step(options_.trace_startup, "window shown");
  // The page's own loading (its files, the web process's start) needs this thread too: the
  // set-up step waits for the page, or runs after a while without it.
  start_page(true);
  // Blocks until quit_loop is called; everything after it is the teardown.
  g_main_loop_run(loop_);

  // Cleared before the rest, so a question asked during the teardown is answered None at once and
  // does not wait for a loop that no longer runs.
  running_ = false;
  stop_page();
  ui_.close();
  // Threads waiting on an open box are let go with None before the exit step starts.
  dialogs_.close_all();
  const int code = exit_code();
  run_exit_step(app());
  // Comes after the exit step, so a keep-awake inhibit still held lasts until that step has
  // finished.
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

// An armed timer is cancelled first, so at most one is pending and fallback_source_ names it.
void GtkShell::arm_fallback_impl(unsigned ms) {
  cancel_fallback_impl();
  fallback_source_ = g_timeout_add(ms, Callbacks::setup_fallback, this);
}

void GtkShell::cancel_fallback_impl() {
  if (fallback_source_ != 0) g_source_remove(fallback_source_);
  fallback_source_ = 0;
}

// Runs once the display is open. The close and destroy handlers are connected before the window is
// shown.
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
  // The callbacks hold a plain pointer to this shell, which owns web_view_ and so has to outlive
  // their use.
  GtkWebView::Events events;
  events.message = [this](const std::string& source, const std::string& text, std::uint64_t reply) {
    page_message(source, text, reply);
  };
  events.document_started = [this] { page_document_started(); };
  events.open_in_browser = [this](const std::string& url) { open_in_browser(url); };
  // The requested address itself serves as the name of the trace milestone.
  events.file_requested = [this](const char* uri) { trace_step(options_.trace_startup, uri); };
  events.may_reload = [this] { return running_.load(); };
  const GtkWebViewOptions options{
      .bridge_script = webkit_bridge_script(BridgeConfig{.help_docs_url = app().settings.help_docs_url()}),
      .trace_visibility = options_.trace_visibility};
  // Takes the window as its parent, so the window has to exist by now.
  web_view_.create(window_, options, std::move(events));
}

// ------------------------------------------------------------------------------ the page

void GtkShell::first_command_impl(const std::string& command) {
  if (!options_.trace_startup) return;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
  char line[200];
  // Splits the microseconds into seconds and a six-digit fraction: 1700000000000042 prints as
  // 1700000000.000042. A long command is cut off at the end of the buffer.
  std::snprintf(line, sizeof line, "startup: first command '%s' at %lld.%06lld (%lld ms after start)", command.c_str(),
                static_cast<long long>(micros / 1000000), static_cast<long long>(micros % 1000000),
                ms_since_process_start());
  report_diagnostic(line);
}

bool GtkShell::on_ui_thread_impl() const { return ui_.on_ui_thread(); }

bool GtkShell::wake_flush_impl() {
  // GLib allows sources to be added from other threads, so this can wake the loop from a worker.
  // Default priority, above the usual idle one, keeps the flush from waiting behind redraws.
  g_idle_add_full(G_PRIORITY_DEFAULT, Callbacks::flush, this, nullptr);
  return true;
}

void GtkShell::deliver_events_impl(const PageEvents& events) { web_view_.deliver_events(events); }

void GtkShell::deliver_reply_impl(std::uint64_t id, const CommandResult& result) { web_view_.reply(id, result); }

void GtkShell::forget_reply_impl(std::uint64_t id) { web_view_.forget(id); }

// ------------------------------------------------------------------------------ window

void GtkShell::window(WindowAction action) {
  ui_.run_or_post([this, action] { apply_window_action(action); });
}

void GtkShell::apply_window_action(WindowAction action) {
  // An action may reach the queue before the window is made or run after it was destroyed; it is
  // then dropped.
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
  // The icon file is also checked and written inside the task, so that work happens on the UI
  // thread.
  ui_.run_or_post([this] {
    tray_.create(tray_icon_path(), [this](const std::string& id) {
      // Clicks join the UI queue, in order with the page's commands.
      ui_.post([this, id] { handle_tray_click(app(), id); });
    });
  });
}

void GtkShell::set_tray_menu(const TrayMenu& menu) {
  // The menu is captured by value, because the task may run after the caller's object is gone.
  ui_.run_or_post([this, menu] { tray_.set_menu(menu); });
}

// ------------------------------------------------------------------------------ message boxes

DialogAnswer GtkShell::ask_impl(DialogKind kind, std::string_view title, std::string_view message) {
  // Without a running loop nobody could press a button, so the caller gets None and is not left
  // waiting.
  if (!running_) return DialogAnswer::None;
  // Shared because both this function and the queued task hold it, and a promise cannot be copied
  // into the task.
  auto promise = std::make_shared<std::promise<DialogAnswer>>();
  std::future<DialogAnswer> answer = promise->get_future();
  ui_.post([this, kind, title = std::string(title), message = std::string(message), promise] {
    show_dialog(kind, title, message, promise);
  });
  try {
    // Blocks the calling thread until a button is pressed or the box is closed. It must not be the
    // UI thread: the answer comes from the loop that thread runs.
    return answer.get();
  } catch (const std::future_error&) {
    return DialogAnswer::None;  // the program ended before the box could be shown
  }
}

// Does not wait for the user. The texts are copied into the task because the caller's views may be
// gone when it runs, and the null promise tells the dialog code that nobody expects an answer.
void GtkShell::inform(std::string_view title, std::string_view message) {
  ui_.run_or_post([this, title = std::string(title), message = std::string(message)] {
    show_dialog(DialogKind::Info, title, message, nullptr);
  });
}

void GtkShell::show_dialog(DialogKind kind, const std::string& title, const std::string& message,
                           std::shared_ptr<std::promise<DialogAnswer>> answer) {
  // A window that is hidden, for instance while the program sits in the tray, is not used as the
  // parent; the box is then centred on the screen.
  GtkWindow* parent = window_ != nullptr && gtk_widget_get_visible(window_) ? GTK_WINDOW(window_) : nullptr;
  dialogs_.show(parent, kind, title, message, std::move(answer));
}

// ------------------------------------------------------------------------------ opener

Status GtkShell::open_web_address_impl(const std::string& address) { return open_web_address(address); }

// ------------------------------------------------------------------------------ exit and queue

void GtkShell::end_loop_impl() {
  // The loop is quit on its own thread, so the exit may be asked for from another one.
  ui_.run_or_post([this] { quit_loop(); });
}

void GtkShell::quit_loop() {
  // There is no loop before run has made one, and a request to quit is then ignored.
  if (loop_ != nullptr) g_main_loop_quit(loop_);
}

void GtkShell::post_ui(std::function<void()> task) { ui_.post(std::move(task)); }

}  // namespace md::gtk
