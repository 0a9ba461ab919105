// The page in WebView2: served from memory at its own origin (morrowdesk://app, a scheme
// registered with the environment) with the content security policy, the bridge script run
// before any script of a document, messages answered only for the product's own page, and
// every navigation elsewhere refused (web addresses the user opens go to the browser).
//
// Built only where the WebView2 SDK is found (see CMakeLists.txt). WebView2Loader.dll is
// loaded at run time from next to the program; when it, or the WebView2 Runtime, is missing,
// the window shows a note instead of the page.
#if __has_include(<WebView2.h>)

#include <WebView2.h>
#include <objbase.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/win32_text.hpp"
#include "shell/page/page_assets.hpp"
#include "shell/page/page_bridge.hpp"
#include "shell/win32/page_host.hpp"

namespace md::win32 {

std::unique_ptr<PageHost> create_webview2_host(const PageHostOptions& options, PageHost::Events events);

namespace {

void report(const std::string& line) {
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// A COM reference, released once.
template <typename T>
class Ref {
 public:
  Ref() = default;
  ~Ref() { reset(); }
  Ref(const Ref& other) : ptr_(other.ptr_) {
    if (ptr_ != nullptr) ptr_->AddRef();
  }
  Ref& operator=(const Ref& other) {
    if (this != &other) {
      if (other.ptr_ != nullptr) other.ptr_->AddRef();
      reset();
      ptr_ = other.ptr_;
    }
    return *this;
  }
  // Takes a reference the caller already holds.
  static Ref adopt(T* ptr) {
    Ref ref;
    ref.ptr_ = ptr;
    return ref;
  }
  // Adds a reference of its own.
  static Ref share(T* ptr) {
    if (ptr != nullptr) ptr->AddRef();
    return adopt(ptr);
  }
  void reset() {
    if (ptr_ != nullptr) ptr_->Release();
    ptr_ = nullptr;
  }
  T** out() {
    reset();
    return &ptr_;
  }
  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

 private:
  T* ptr_ = nullptr;
};

// A text the web view allocated (CoTaskMemAlloc), as UTF-8; freed here.
std::string take_text(LPWSTR text) {
  if (text == nullptr) return {};
  std::string out = to_utf8_lossy(text);
  ::CoTaskMemFree(text);
  return out;
}

// A copy for the web view to free (CoTaskMemFree), as its getters hand out texts.
HRESULT give_text(const std::wstring& text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
  if (*out == nullptr) return E_OUTOFMEMORY;
  std::copy(text.c_str(), text.c_str() + text.size() + 1, *out);
  return S_OK;
}

std::wstring wide_or_empty(std::string_view utf8) {
  auto text = to_wide(utf8);
  return text.ok() ? std::move(text.value()) : std::wstring();
}

// COM objects end in their own Release, never by a delete through an interface pointer, so
// the interfaces' lack of a virtual destructor is by design.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// One completion or event handler of the web view around a function. The web view calls
// Invoke on the pointer it was given; QueryInterface answers IUnknown and the handler's own
// interface.
template <typename Interface, const IID* kIid, typename... Args>
class Handler final : public Interface {
 public:
  explicit Handler(std::function<HRESULT(Args...)> body) : body_(std::move(body)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, *kIid)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return body_(args...); }

 private:
  ~Handler() = default;
  std::atomic<ULONG> references_{1};
  std::function<HRESULT(Args...)> body_;
};

using EnvironmentCreated =
    Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
            &IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>;
using ControllerCreated =
    Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
            &IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>;
using MessageReceived =
    Handler<ICoreWebView2WebMessageReceivedEventHandler, &IID_ICoreWebView2WebMessageReceivedEventHandler,
            ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>;
using NavigationStarting =
    Handler<ICoreWebView2NavigationStartingEventHandler, &IID_ICoreWebView2NavigationStartingEventHandler,
            ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>;
using NewWindowRequested =
    Handler<ICoreWebView2NewWindowRequestedEventHandler, &IID_ICoreWebView2NewWindowRequestedEventHandler,
            ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>;
using ResourceRequested =
    Handler<ICoreWebView2WebResourceRequestedEventHandler, &IID_ICoreWebView2WebResourceRequestedEventHandler,
            ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*>;

// The page's scheme: with a host part ("morrowdesk://app/..."), a secure context, reachable
// only from its own origin.
class SchemeRegistration final : public ICoreWebView2CustomSchemeRegistration {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ICoreWebView2CustomSchemeRegistration)) {
      *out = static_cast<ICoreWebView2CustomSchemeRegistration*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override {
    return give_text(wide_or_empty(page::kPageScheme), name);
  }
  HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* secure) override {
    if (secure == nullptr) return E_POINTER;
    *secure = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL /*secure*/) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
    if (count == nullptr || origins == nullptr) return E_POINTER;
    *count = 0;
    *origins = static_cast<LPWSTR*>(::CoTaskMemAlloc(sizeof(LPWSTR)));
    if (*origins == nullptr) return E_OUTOFMEMORY;
    const HRESULT made = give_text(wide_or_empty(page::kPageOrigin), &(*origins)[0]);
    if (FAILED(made)) {
      ::CoTaskMemFree(*origins);
      *origins = nullptr;
      return made;
    }
    *count = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32 /*count*/, LPCWSTR* /*origins*/) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* has) override {
    if (has == nullptr) return E_POINTER;
    *has = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL /*has*/) override { return S_OK; }

 private:
  ~SchemeRegistration() = default;
  std::atomic<ULONG> references_{1};
};

// The environment's options: the defaults, plus the page's scheme.
class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions, public ICoreWebView2EnvironmentOptions4 {
 public:
  EnvironmentOptions() : scheme_(Ref<ICoreWebView2CustomSchemeRegistration>::adopt(new SchemeRegistration)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ICoreWebView2EnvironmentOptions)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
    } else if (IsEqualIID(iid, IID_ICoreWebView2EnvironmentOptions4)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions4*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return give_text(L"", value); }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR /*value*/) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return give_text(L"", value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR /*value*/) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
#ifdef CORE_WEBVIEW_TARGET_PRODUCT_VERSION
    return give_text(CORE_WEBVIEW_TARGET_PRODUCT_VERSION, value);
#else
    return give_text(L"", value);
#endif
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR /*value*/) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (allow == nullptr) return E_POINTER;
    *allow = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL /*allow*/) override { return S_OK; }

  HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(UINT32* count,
                                                         ICoreWebView2CustomSchemeRegistration*** schemes) override {
    if (count == nullptr || schemes == nullptr) return E_POINTER;
    *schemes = static_cast<ICoreWebView2CustomSchemeRegistration**>(
        ::CoTaskMemAlloc(sizeof(ICoreWebView2CustomSchemeRegistration*)));
    if (*schemes == nullptr) return E_OUTOFMEMORY;
    scheme_->AddRef();
    (*schemes)[0] = scheme_.get();
    *count = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(UINT32 /*count*/,
                                                         ICoreWebView2CustomSchemeRegistration** /*schemes*/) override {
    return S_OK;
  }

 private:
  ~EnvironmentOptions() = default;
  std::atomic<ULONG> references_{1};
  Ref<ICoreWebView2CustomSchemeRegistration> scheme_;
};

#pragma GCC diagnostic pop

using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

// The web view's profile (local storage keeps the page's language) in the user's local
// application data, not next to the program, where it may not write.
std::wstring data_folder() {
  PWSTR local = nullptr;
  std::wstring folder;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &local)) && local != nullptr) {
    folder = std::wstring(local) + L"\\Morrowdesk\\WebView2";
  }
  ::CoTaskMemFree(local);
  return folder;
}

class WebView2Host final : public PageHost {
 public:
  WebView2Host(const PageHostOptions& options, Events events)
      : window_(options.window), events_(std::move(events)), script_(wide_or_empty(options.bridge_script)) {}

  ~WebView2Host() override {
    if (controller_) controller_->Close();
  }
  WebView2Host(const WebView2Host&) = delete;
  WebView2Host& operator=(const WebView2Host&) = delete;

  // Starts making the environment; the rest follows in its completion handlers.
  void start() {
    loader_ = ::LoadLibraryExW(L"WebView2Loader.dll", nullptr,
                               LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    auto* create = loader_ != nullptr ? reinterpret_cast<CreateEnvironment>(reinterpret_cast<void*>(
                                            ::GetProcAddress(loader_, "CreateCoreWebView2EnvironmentWithOptions")))
                                      : nullptr;
    if (create == nullptr) {
      give_up(L"WebView2Loader.dll is missing next to the program, so this window cannot show the installer page.");
      return;
    }
    auto options = Ref<ICoreWebView2EnvironmentOptions>::adopt(new EnvironmentOptions);
    const std::wstring folder = data_folder();
    auto done = Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::adopt(new EnvironmentCreated(
        [this](HRESULT result, ICoreWebView2Environment* environment) { return on_environment(result, environment); }));
    const HRESULT started = create(nullptr, folder.empty() ? nullptr : folder.c_str(), options.get(), done.get());
    if (FAILED(started)) give_up(runtime_missing_note(started));
  }

  [[nodiscard]] bool shows_page() const override { return note_ == nullptr; }

  void resize(const RECT& bounds) override {
    if (note_) note_->resize(bounds);
    if (controller_) controller_->put_Bounds(bounds);
  }

  void focus() override {
    if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }

  void post(const std::string& json) override {
    if (!view_) return;
    const std::wstring text = wide_or_empty(json);
    if (FAILED(view_->PostWebMessageAsJson(text.c_str()))) report("[morrowdesk] a message to the page was lost");
  }

 private:
  static std::wstring runtime_missing_note(HRESULT result) {
    wchar_t code[16] = {};
    std::swprintf(code, 16, L"0x%08lX", static_cast<unsigned long>(result));
    return std::wstring(L"The WebView2 Runtime could not be started (error ") + code +
           L"), so this window cannot show the installer page.\r\n\r\nInstall the WebView2 Runtime from Microsoft and "
           L"start Morrowdesk again. Until then every action is in the menu of the Morrowdesk icon in the "
           L"notification area.";
  }

  void give_up(const std::wstring& note) {
    report("[morrowdesk] the page cannot be shown: " + to_utf8_lossy(note));
    if (controller_) controller_->Close();
    controller_.reset();
    view_.reset();
    note_ = create_note_host(window_, note);
    if (events_.page_unavailable) events_.page_unavailable();
  }

  HRESULT on_environment(HRESULT result, ICoreWebView2Environment* environment) {
    if (FAILED(result) || environment == nullptr) {
      give_up(runtime_missing_note(result));
      return S_OK;
    }
    environment_ = Ref<ICoreWebView2Environment>::share(environment);
    auto done = Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::adopt(new ControllerCreated(
        [this](HRESULT created, ICoreWebView2Controller* controller) { return on_controller(created, controller); }));
    const HRESULT started = environment_->CreateCoreWebView2Controller(window_, done.get());
    if (FAILED(started)) give_up(runtime_missing_note(started));
    return S_OK;
  }

  HRESULT on_controller(HRESULT result, ICoreWebView2Controller* controller) {
    if (FAILED(result) || controller == nullptr) {
      give_up(runtime_missing_note(result));
      return S_OK;
    }
    controller_ = Ref<ICoreWebView2Controller>::share(controller);
    if (FAILED(controller_->get_CoreWebView2(view_.out())) || !view_) {
      give_up(runtime_missing_note(E_FAIL));
      return S_OK;
    }
    // The page's own background until it draws.
    Ref<ICoreWebView2Controller2> controller2;
    if (SUCCEEDED(
            controller_->QueryInterface(IID_ICoreWebView2Controller2, reinterpret_cast<void**>(controller2.out())))) {
      controller2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{255, 0x0f, 0x0f, 0x0f});
    }
    configure();
    RECT bounds{};
    ::GetClientRect(window_, &bounds);
    controller_->put_Bounds(bounds);
    controller_->put_IsVisible(TRUE);
    view_->Navigate(wide_or_empty(page::kPageStartUrl).c_str());
    return S_OK;
  }

  void configure() {
    Ref<ICoreWebView2Settings> settings;
    if (SUCCEEDED(view_->get_Settings(settings.out())) && settings) {
      // An installer window, not a browser: no developer tools (unless asked for), no
      // browser context menu, status bar or zoom, messages on.
      settings->put_AreDevToolsEnabled(::GetEnvironmentVariableW(L"MORROWDESK_WEB_INSPECTOR", nullptr, 0) > 0 ? TRUE
                                                                                                              : FALSE);
      settings->put_AreDefaultContextMenusEnabled(FALSE);
      settings->put_IsStatusBarEnabled(FALSE);
      settings->put_IsZoomControlEnabled(FALSE);
      settings->put_IsWebMessageEnabled(TRUE);
    }
    // Before any page script of every document; the script itself defines nothing outside
    // the top document of the product's own page.
    view_->AddScriptToExecuteOnDocumentCreated(script_.c_str(), nullptr);

    EventRegistrationToken token{};
    view_->add_WebMessageReceived(
        Ref<ICoreWebView2WebMessageReceivedEventHandler>::adopt(
            new MessageReceived(
                [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) { return on_message(args); }))
            .get(),
        &token);
    view_->add_NavigationStarting(
        Ref<ICoreWebView2NavigationStartingEventHandler>::adopt(
            new NavigationStarting([this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
              return on_navigation(args, true);
            }))
            .get(),
        &token);
    view_->add_FrameNavigationStarting(
        Ref<ICoreWebView2NavigationStartingEventHandler>::adopt(
            new NavigationStarting([this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
              return on_navigation(args, false);
            }))
            .get(),
        &token);
    view_->add_NewWindowRequested(
        Ref<ICoreWebView2NewWindowRequestedEventHandler>::adopt(
            new NewWindowRequested(
                [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) { return on_new_window(args); }))
            .get(),
        &token);
    const std::wstring filter = wide_or_empty(std::string(page::kPageOrigin) + "/*");
    view_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    view_->add_WebResourceRequested(
        Ref<ICoreWebView2WebResourceRequestedEventHandler>::adopt(
            new ResourceRequested(
                [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) { return on_resource(args); }))
            .get(),
        &token);
  }

  HRESULT on_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
    LPWSTR source = nullptr;
    LPWSTR text = nullptr;
    args->get_Source(&source);
    const std::string from = take_text(source);
    // The bridge posts its messages as strings; anything else is not from it.
    if (FAILED(args->TryGetWebMessageAsString(&text))) {
      ::CoTaskMemFree(text);
      report("[morrowdesk] ignored a message of the page that is not text");
      return S_OK;
    }
    if (events_.message) events_.message(from, take_text(text));
    return S_OK;
  }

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
        report("[morrowdesk] refused to navigate the window to " + uri.substr(0, 200));
        break;
    }
    return S_OK;
  }

  HRESULT on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
    LPWSTR raw = nullptr;
    args->get_Uri(&raw);
    const std::string uri = take_text(raw);
    // The page never gets a second window; web addresses go to the browser.
    args->put_Handled(TRUE);
    if (page::judge_navigation(uri, page::NavigationKind::NewWindow) == page::NavigationVerdict::OpenInBrowser) {
      if (events_.open_in_browser) events_.open_in_browser(uri);
    } else {
      report("[morrowdesk] refused a new window for " + uri.substr(0, 200));
    }
    return S_OK;
  }

  HRESULT on_resource(ICoreWebView2WebResourceRequestedEventArgs* args) {
    Ref<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.out())) || !request) return S_OK;
    LPWSTR raw = nullptr;
    request->get_Uri(&raw);
    const std::string uri = take_text(raw);
    const auto path = page::asset_path_for(uri);
    const page::PageAsset* asset = path ? page::find_page_asset(*path) : nullptr;
    Ref<ICoreWebView2WebResourceResponse> response;
    if (asset == nullptr) {
      environment_->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"Content-Type: text/plain", response.out());
    } else {
      Ref<IStream> body = Ref<IStream>::adopt(::SHCreateMemStream(reinterpret_cast<const BYTE*>(asset->bytes.data()),
                                                                  static_cast<UINT>(asset->bytes.size())));
      const std::wstring headers = wide_or_empty(page::response_headers(asset->mime));
      environment_->CreateWebResourceResponse(body.get(), 200, L"OK", headers.c_str(), response.out());
    }
    if (response) args->put_Response(response.get());
    return S_OK;
  }

  HWND window_;
  Events events_;
  std::wstring script_;
  HMODULE loader_ = nullptr;
  Ref<ICoreWebView2Environment> environment_;
  Ref<ICoreWebView2Controller> controller_;
  Ref<ICoreWebView2> view_;
  std::unique_ptr<PageHost> note_;
};

}  // namespace

std::unique_ptr<PageHost> create_webview2_host(const PageHostOptions& options, PageHost::Events events) {
  auto host = std::make_unique<WebView2Host>(options, std::move(events));
  host->start();
  return host;
}

}  // namespace md::win32

#endif
