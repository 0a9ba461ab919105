// The page in WebView2: served from memory at its own origin (morrowdesk://app, a scheme
// registered with the environment) with the content security policy, the bridge script run
// before any script of a document, messages handed up with the address of the document that
// sent them, and every navigation elsewhere refused (web addresses the user opens go to the
// browser).
//
// Bringing the web view up takes several answers from the runtime, each arriving later on
// this thread's message loop: environment, controller, bridge script, first page. Each may
// fail or never come:
// - a failure is retried on a fresh environment (up to kMaxAttempts), except where retrying
//   cannot help: ERROR_INVALID_STATE (the data folder is in use by a web view with other
//   options), E_ABORT (creation was cancelled, for instance because the window went away),
//   E_ACCESSDENIED (the data folder is not ours to use);
// - a watchdog ends the wait after creation_timeout_ms;
// - an answer that arrives after the host gave up, started again or was destroyed does
//   nothing (each attempt has a number; the host's lifetime is a token the handlers hold
//   weakly).
// Once up, a renderer that is gone or hangs is reloaded, and a browser process that is gone
// brings the whole web view up again, so a program that runs for days never keeps a blank
// window.
#include <WebView2.h>
#include <shlwapi.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/util/diagnostics.hpp"
#include "shell/page/page_assets.hpp"
#include "shell/page/page_bridge.hpp"
#include "shell/win32/page_host.hpp"
#include "shell/win32/webview2_com.hpp"
#include "shell/win32/webview2_options.hpp"
#include "shell/win32/webview2_runtime.hpp"

namespace md::win32 {
namespace {

// Attempts at bringing the web view up before the window shows a note instead.
constexpr int kMaxAttempts = 3;
// Renderer failures in a row (without a page loaded in between) that are reloaded.
constexpr int kMaxReloads = 3;
// Browser processes that end within a minute before the window shows a note instead of
// starting another; the tray's "Show" then starts the web view again.
constexpr std::size_t kMaxBrowserExits = 3;
constexpr ULONGLONG kBrowserExitWindowMs = 60000;

bool retry_cannot_help(HRESULT result) {
  return result == HRESULT_FROM_WIN32(ERROR_INVALID_STATE) || result == E_ABORT || result == E_ACCESSDENIED;
}

class WebView2Host;

// The watchdog runs on a thread timer (no window needed); its callback finds the host by the
// timer's id. UI thread only.
std::map<UINT_PTR, WebView2Host*>& watchdogs() {
  static std::map<UINT_PTR, WebView2Host*> timers;
  return timers;
}

class WebView2Host final : public PageHost {
 public:
  WebView2Host(const PageHostOptions& options, Events events)
      : window_(options.window),
        events_(std::move(events)),
        script_(wide_or_empty(options.bridge_script)),
        requested_folder_(options.data_folder),
        dev_tools_(options.dev_tools),
        timeout_ms_(options.creation_timeout_ms),
        visible_(::IsWindowVisible(options.window) != FALSE && ::IsIconic(options.window) == FALSE) {}

  ~WebView2Host() override {
    stop_watchdog();
    close_web_view();
  }
  WebView2Host(const WebView2Host&) = delete;
  WebView2Host& operator=(const WebView2Host&) = delete;

  // Finds the runtime and starts the first attempt; the rest follows in the handlers.
  void start() {
    const RuntimeChoice runtime = find_runtime();
    if (runtime.problem == RuntimeChoice::Problem::Missing) return give_up(missing_runtime_note());
    if (runtime.problem == RuntimeChoice::Problem::TooOld) return give_up(old_runtime_note(runtime.version));
    LoadFailure failure;
    const auto loaded = load_runtime(runtime.library, failure);
    if (!loaded) {
      if (failure.missing) report_diagnostic(failure.text);
      return give_up(failure.missing ? unusable_runtime_note(runtime.library) : page_failure_note(failure.text, ""));
    }
    create_environment_ = loaded->create;
    auto folder = prepare_data_folder(requested_folder_);
    if (!folder) return give_up(page_failure_note(folder.error(), ""));
    data_folder_ = std::move(folder.value());
    start_watchdog();
    begin_attempt();
  }

  [[nodiscard]] bool shows_page() const override { return note_ == nullptr; }

  void resize(const RECT& bounds) override {
    if (note_) note_->resize(bounds);
    if (controller_) controller_->put_Bounds(bounds);
  }

  void set_visible(bool visible) override {
    visible_ = visible;
    if (controller_) controller_->put_IsVisible(visible ? TRUE : FALSE);
  }

  void parent_moved() override {
    if (controller_) controller_->NotifyParentWindowPositionChanged();
  }

  void focus() override {
    if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }

  void post(const std::string& json) override {
    if (!view_ || !navigated_) return;
    const std::wstring text = wide_or_empty(json);
    if (FAILED(view_->PostWebMessageAsJson(text.c_str()))) report_diagnostic("a message to the page was lost");
  }

  bool start_again() override {
    if (!note_) return false;
    report_diagnostic("starting the web view again");
    note_.reset();
    attempts_made_ = 0;
    reloads_ = 0;
    browser_exits_.clear();
    start();
    return true;
  }

  void on_watchdog() {
    stop_watchdog();
    give_up(page_failure_note("the web view did not come up within " + std::to_string(timeout_ms_ / 1000) + " seconds",
                              ""));
  }

 private:
  // A handler body that runs only while this host exists and `attempt` is still the current
  // attempt.
  template <typename... Args, typename Body>
  std::function<HRESULT(Args...)> guarded(Body body) {
    return [alive = std::weak_ptr<int>(alive_), self = this, attempt = attempt_, body](Args... args) -> HRESULT {
      if (alive.expired() || self->attempt_ != attempt) return S_OK;
      return body(*self, args...);
    };
  }

  // ---------------------------------------------------------------- bringing it up

  void begin_attempt() {
    close_web_view();
    ++attempt_;
    ++attempts_made_;
    auto done = EnvironmentCreated::make(guarded<HRESULT, ICoreWebView2Environment*>(
        [](WebView2Host& host, HRESULT result, ICoreWebView2Environment* environment) {
          return host.on_environment(result, environment);
        }));
    auto options = make_environment_options();
    const HRESULT started = create_environment_(true, 0, data_folder_.c_str(), options.get(), done.get());
    if (FAILED(started)) attempt_failed("the web view's environment could not be created", started);
  }

  HRESULT on_environment(HRESULT result, ICoreWebView2Environment* environment) {
    if (FAILED(result) || environment == nullptr) {
      attempt_failed("the web view's environment could not be created", FAILED(result) ? result : E_POINTER);
      return S_OK;
    }
    environment_ = Ref<ICoreWebView2Environment>::share(environment);
    // A web view that arrives when nobody wants it any more (the host gave up, started again
    // or is gone) is closed at once: left open, it would cover the window.
    auto done = ControllerCreated::make([alive = std::weak_ptr<int>(alive_), self = this, attempt = attempt_](
                                            HRESULT created, ICoreWebView2Controller* controller) -> HRESULT {
      if (alive.expired() || self->attempt_ != attempt) {
        if (SUCCEEDED(created) && controller != nullptr) controller->Close();
        return S_OK;
      }
      return self->on_controller(created, controller);
    });
    const HRESULT started = environment_->CreateCoreWebView2Controller(window_, done.get());
    if (FAILED(started)) attempt_failed("the web view could not be created in the window", started);
    return S_OK;
  }

  HRESULT on_controller(HRESULT result, ICoreWebView2Controller* controller) {
    if (FAILED(result) || controller == nullptr) {
      attempt_failed("the web view could not be created in the window", FAILED(result) ? result : E_POINTER);
      return S_OK;
    }
    controller_ = Ref<ICoreWebView2Controller>::share(controller);
    if (FAILED(controller_->get_CoreWebView2(view_.out())) || !view_) {
      attempt_failed("the web view could not be created in the window", E_NOINTERFACE);
      return S_OK;
    }
    // The page's own background until it draws.
    if (auto controller2 = controller_.query<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2)) {
      controller2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{255, 0x0f, 0x0f, 0x0f});
    }
    RECT bounds{};
    ::GetClientRect(window_, &bounds);
    controller_->put_Bounds(bounds);
    controller_->put_IsVisible(visible_ ? TRUE : FALSE);
    configure_settings();
    subscribe();
    // The page is loaded only once the bridge is registered: otherwise its first document
    // could run without window.__MORROWDESK__.
    auto added = ScriptAdded::make(guarded<HRESULT, LPCWSTR>(
        [](WebView2Host& host, HRESULT added_result, LPCWSTR /*id*/) { return host.on_script_added(added_result); }));
    const HRESULT started = view_->AddScriptToExecuteOnDocumentCreated(script_.c_str(), added.get());
    if (FAILED(started)) attempt_failed("the page's bridge could not be installed", started);
    return S_OK;
  }

  HRESULT on_script_added(HRESULT result) {
    if (FAILED(result)) {
      attempt_failed("the page's bridge could not be installed", result);
      return S_OK;
    }
    navigated_ = true;
    const HRESULT started = view_->Navigate(wide_or_empty(page::kPageStartUrl).c_str());
    if (FAILED(started)) attempt_failed("the installer page could not be opened", started);
    return S_OK;
  }

  void configure_settings() {
    Ref<ICoreWebView2Settings> settings;
    if (FAILED(view_->get_Settings(settings.out())) || !settings) return;
    // An installer window, not a browser: no developer tools (unless a test build asks for
    // them), no browser context menu, status bar, zoom or script dialogs, messages on.
    settings->put_AreDevToolsEnabled(dev_tools_ ? TRUE : FALSE);
    settings->put_AreDefaultContextMenusEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    settings->put_AreDefaultScriptDialogsEnabled(FALSE);
    settings->put_IsWebMessageEnabled(TRUE);
    // No print, save, find or reload keys (printing and saving do not work elevated anyway);
    // the developer tools keep theirs where they are on.
    if (auto settings3 = settings.query<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3)) {
      settings3->put_AreBrowserAcceleratorKeysEnabled(dev_tools_ ? TRUE : FALSE);
    }
  }

  void subscribe() {
    listen<MessageReceived>(&ICoreWebView2::add_WebMessageReceived, &WebView2Host::on_message);
    listen<NavigationStarting>(&ICoreWebView2::add_NavigationStarting, &WebView2Host::on_top_navigation);
    listen<NavigationStarting>(&ICoreWebView2::add_FrameNavigationStarting, &WebView2Host::on_frame_navigation);
    listen<NavigationCompleted>(&ICoreWebView2::add_NavigationCompleted, &WebView2Host::on_navigation_completed);
    listen<NewWindowRequested>(&ICoreWebView2::add_NewWindowRequested, &WebView2Host::on_new_window);
    listen<ProcessFailed>(&ICoreWebView2::add_ProcessFailed, &WebView2Host::on_process_failed);
    const std::wstring filter = wide_or_empty(std::string(page::kPageOrigin) + "/*");
    view_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    listen<ResourceRequested>(&ICoreWebView2::add_WebResourceRequested, &WebView2Host::on_resource);
  }

  // Hands one event of the web view (`add` registers its handler) to `handle`, for as long as
  // this attempt lasts.
  template <typename EventHandler, typename Add, typename EventArgs>
  void listen(Add add, HRESULT (WebView2Host::*handle)(EventArgs*)) {
    auto handler = EventHandler::make(guarded<ICoreWebView2*, EventArgs*>(
        [handle](WebView2Host& host, ICoreWebView2* /*view*/, EventArgs* args) { return (host.*handle)(args); }));
    EventRegistrationToken token{};
    (view_.get()->*add)(handler.get(), &token);
  }

  // A failed step of the current attempt: another attempt on a fresh environment where that
  // can help, else the note.
  void attempt_failed(const std::string& what, HRESULT result) {
    report_diagnostic(what + ": " + hresult_failure_text(result) + ", attempt " + std::to_string(attempts_made_) +
                      " of " + std::to_string(kMaxAttempts));
    if (result == E_ABORT && ::IsWindow(window_) == FALSE) {
      stop_watchdog();  // the window is gone: nobody to show anything to
      return;
    }
    if (!retry_cannot_help(result) && attempts_made_ < kMaxAttempts) {
      begin_attempt();
      return;
    }
    if (result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) && !environment_) return give_up(missing_runtime_note());
    give_up(page_failure_note(what, result));
  }

  // The window shows a note from now on; nothing of the web view is left.
  void give_up(const std::string& note) {
    ++attempt_;  // answers still on their way find themselves outdated
    stop_watchdog();
    close_web_view();
    report_diagnostic("the page cannot be shown: " + note);
    note_ = create_note_host(window_, wide_or_empty(note));
    if (events_.page_unavailable) events_.page_unavailable(note);
  }

  void close_web_view() {
    if (controller_) controller_->Close();
    view_.reset();
    controller_.reset();
    environment_.reset();
    navigated_ = false;
  }

  void start_watchdog() {
    stop_watchdog();
    if (timeout_ms_ == 0) return;
    watchdog_ = ::SetTimer(nullptr, 0, timeout_ms_, [](HWND, UINT, UINT_PTR id, DWORD) {
      const auto found = watchdogs().find(id);
      if (found == watchdogs().end()) {
        ::KillTimer(nullptr, id);
        return;
      }
      found->second->on_watchdog();
    });
    if (watchdog_ != 0) watchdogs()[watchdog_] = this;
  }

  void stop_watchdog() {
    if (watchdog_ == 0) return;
    ::KillTimer(nullptr, watchdog_);
    watchdogs().erase(watchdog_);
    watchdog_ = 0;
  }

  // ---------------------------------------------------------------- events of the page
  // listen() takes non-const members, so the handlers that only pass an event on stay non-const.

  // NOLINTNEXTLINE(readability-make-member-function-const)
  HRESULT on_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
    LPWSTR source = nullptr;
    LPWSTR text = nullptr;
    args->get_Source(&source);
    const std::string from = take_text(source);
    // The bridge posts its messages as strings; anything else is not from it.
    if (FAILED(args->TryGetWebMessageAsString(&text))) {
      ::CoTaskMemFree(text);
      report_diagnostic("ignored a message of the page that is not text");
      return S_OK;
    }
    if (events_.message) events_.message(from, take_text(text));
    return S_OK;
  }

  HRESULT on_top_navigation(ICoreWebView2NavigationStartingEventArgs* args) { return on_navigation(args, true); }
  HRESULT on_frame_navigation(ICoreWebView2NavigationStartingEventArgs* args) { return on_navigation(args, false); }

  // NOLINTNEXTLINE(readability-make-member-function-const)
  HRESULT on_navigation(ICoreWebView2NavigationStartingEventArgs* args, bool top) {
    LPWSTR raw = nullptr;
    args->get_Uri(&raw);
    const std::string uri = take_text(raw);
    BOOL user = FALSE;
    BOOL redirected = FALSE;
    args->get_IsUserInitiated(&user);
    args->get_IsRedirected(&redirected);
    const page::NavigationKind kind =
        user != FALSE && redirected == FALSE ? page::NavigationKind::LinkClick : page::NavigationKind::Load;
    switch (page::judge_navigation(uri, kind)) {
      case page::NavigationVerdict::Allow:
        if (top && events_.document_started) events_.document_started();
        break;
      case page::NavigationVerdict::OpenInBrowser:
        args->put_Cancel(TRUE);
        if (events_.open_in_browser) events_.open_in_browser(uri);
        break;
      case page::NavigationVerdict::Refuse:
        args->put_Cancel(TRUE);
        report_diagnostic("refused to navigate the window to " + uri.substr(0, 200));
        break;
    }
    return S_OK;
  }

  HRESULT on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args) {
    BOOL success = FALSE;
    args->get_IsSuccess(&success);
    if (success == FALSE) return S_OK;
    // A page is up: the watchdog's work is done, and renderer failures count afresh.
    stop_watchdog();
    reloads_ = 0;
    return S_OK;
  }

  // NOLINTNEXTLINE(readability-make-member-function-const)
  HRESULT on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
    LPWSTR raw = nullptr;
    args->get_Uri(&raw);
    const std::string uri = take_text(raw);
    // The page never gets a second window; web addresses go to the browser.
    args->put_Handled(TRUE);
    if (page::judge_navigation(uri, page::NavigationKind::NewWindow) == page::NavigationVerdict::OpenInBrowser) {
      if (events_.open_in_browser) events_.open_in_browser(uri);
    } else {
      report_diagnostic("refused a new window for " + uri.substr(0, 200));
    }
    return S_OK;
  }

  HRESULT on_resource(ICoreWebView2WebResourceRequestedEventArgs* args) {
    Ref<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.out())) || !request || !environment_) return S_OK;
    LPWSTR raw = nullptr;
    request->get_Uri(&raw);
    const std::string uri = take_text(raw);
    const auto path = page::asset_path_for(uri);
    const page::PageAsset* asset = path ? page::find_page_asset(*path) : nullptr;
    Ref<ICoreWebView2WebResourceResponse> response;
    if (asset == nullptr) {
      const std::wstring headers = wide_or_empty(page::response_headers("text/plain"));
      environment_->CreateWebResourceResponse(nullptr, 404, L"Not Found", headers.c_str(), response.out());
    } else {
      auto body = Ref<IStream>::adopt(::SHCreateMemStream(reinterpret_cast<const BYTE*>(asset->bytes.data()),
                                                          static_cast<UINT>(asset->bytes.size())));
      const std::wstring headers = wide_or_empty(page::response_headers(asset->mime));
      environment_->CreateWebResourceResponse(body.get(), 200, L"OK", headers.c_str(), response.out());
    }
    if (response) args->put_Response(response.get());
    return S_OK;
  }

  HRESULT on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
    args->get_ProcessFailedKind(&kind);
    switch (kind) {
      case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED: {
        // Everything of this web view is gone with it: a new one, from a new environment,
        // unless it keeps failing.
        const ULONGLONG now = ::GetTickCount64();
        std::erase_if(browser_exits_, [now](ULONGLONG at) { return now - at >= kBrowserExitWindowMs; });
        browser_exits_.push_back(now);
        if (browser_exits_.size() >= kMaxBrowserExits) {
          give_up(page_failure_note("the web view's browser process ended " + std::to_string(kMaxBrowserExits) +
                                        " times within a minute. Choose Show in the menu of the Morrowdesk icon to "
                                        "try again",
                                    ""));
          break;
        }
        report_diagnostic("the web view's browser process ended; starting the web view again");
        attempts_made_ = 0;
        start_watchdog();
        begin_attempt();
        break;
      }
      case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
        if (++reloads_ > kMaxReloads) {
          give_up(
              page_failure_note("the page's renderer failed " + std::to_string(kMaxReloads) + " times in a row", ""));
          break;
        }
        report_diagnostic("the page's renderer failed; loading the page again");
        if (view_) view_->Reload();
        break;
      default:
        // Frames, helpers and the GPU process: the runtime brings those back itself.
        break;
    }
    return S_OK;
  }

  HWND window_;
  Events events_;
  std::wstring script_;
  std::wstring requested_folder_;
  bool dev_tools_;
  unsigned timeout_ms_;
  bool visible_;

  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  unsigned attempt_ = 0;                  // the current attempt's number (also bumped to outdate answers)
  int attempts_made_ = 0;                 // attempts since the last start
  int reloads_ = 0;                       // renderer failures since the last page loaded
  std::vector<ULONGLONG> browser_exits_;  // when browser processes ended, within the last minute
  bool navigated_ = false;                // the page was asked for: messages may go to it
  UINT_PTR watchdog_ = 0;
  CreateEnvironmentEntry create_environment_ = nullptr;
  std::wstring data_folder_;
  Ref<ICoreWebView2Environment> environment_;
  Ref<ICoreWebView2Controller> controller_;
  Ref<ICoreWebView2> view_;
  std::unique_ptr<PageHost> note_;
};

}  // namespace

std::unique_ptr<PageHost> create_page_host(const PageHostOptions& options, PageHost::Events events) {
  auto host = std::make_unique<WebView2Host>(options, std::move(events));
  host->start();
  return host;
}

}  // namespace md::win32
