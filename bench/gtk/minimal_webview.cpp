// The baseline of the desktop shell's start-up benchmark (scripts/bench-gtk.sh): the least
// a WebKitGTK window can do that still shows a page and hears from it. Given a file, it shows
// that page instead (the rest benchmark, scripts/bench-rest.sh, runs the particle field's
// bare drawing rule this way). A GTK window with a
// web view loads a trivial page from a custom scheme; the page posts one message to a
// handler with a reply, and the time that message arrives is printed on standard error in
// the same form as the installer's start-up trace. It runs until it is terminated.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

// Milestones in ms since the process started (MORROWDESK_TRACE_STARTUP=1), as the installer
// prints them, to compare the two phase by phase.
long long ms_since_process_start() {
  gchar* text = nullptr;
  if (!g_file_get_contents("/proc/self/stat", &text, nullptr, nullptr)) return -1;
  const char* close = std::strrchr(text, ')');
  unsigned long long start_ticks = 0;
  int field = 2;
  for (const char* p = close; p != nullptr && *p != '\0'; ++p) {
    if (*p == ' ' && ++field == 22) start_ticks = std::strtoull(p + 1, nullptr, 10);
  }
  g_free(text);
  timespec boot{};
  clock_gettime(CLOCK_BOOTTIME, &boot);
  const long long now_ms = static_cast<long long>(boot.tv_sec) * 1000 + boot.tv_nsec / 1000000;
  return now_ms - static_cast<long long>(start_ticks * 1000ULL / static_cast<unsigned long long>(sysconf(_SC_CLK_TCK)));
}

void trace(const char* what) {
  static const bool enabled = g_strcmp0(g_getenv("MORROWDESK_TRACE_STARTUP"), "1") == 0;
  if (enabled) std::fprintf(stderr, "[baseline] startup: %s at +%lld ms\n", what, ms_since_process_start());
}

constexpr const char kPage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>baseline</title></head>"
    "<body style=\"background:#0f0f0f;color:#f0f0f0\"><p>baseline</p>"
    "<script>window.webkit.messageHandlers.bench.postMessage('ready');</script></body></html>";

// The page served: kPage, or the contents of the file named on the command line.
const char* page_text = kPage;
gsize page_length = sizeof kPage - 1;

void serve(WebKitURISchemeRequest* request, gpointer /*data*/) {
  trace(webkit_uri_scheme_request_get_uri(request));
  GInputStream* stream = g_memory_input_stream_new_from_data(page_text, static_cast<gssize>(page_length), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(page_length));
  webkit_uri_scheme_response_set_content_type(response, "text/html; charset=utf-8");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

gboolean on_message(WebKitUserContentManager* /*manager*/, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer /*data*/) {
  static bool seen = false;
  if (!seen) {
    seen = true;
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    std::fprintf(stderr, "[baseline] startup: first message at %lld.%06lld\n", static_cast<long long>(micros / 1000000),
                 static_cast<long long>(micros % 1000000));
    std::fflush(stderr);
  }
  JSCValue* answer = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  gchar* file_text = nullptr;
  if (argc > 1) {
    GError* error = nullptr;
    if (!g_file_get_contents(argv[1], &file_text, &page_length, &error)) {
      std::fprintf(stderr, "minimal_webview: %s\n", error->message);
      g_error_free(error);
      return 2;
    }
    page_text = file_text;
  }
  trace("display open");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "baseline");
  gtk_window_set_default_size(GTK_WINDOW(window), 900, 600);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "bench", serve, nullptr, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", nullptr);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  g_object_unref(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://page/index.html");
  gtk_widget_show_all(window);
  trace("window shown");

  g_unix_signal_add(
      SIGTERM,
      [](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  gtk_main();
  g_free(file_text);
  return 0;
}
