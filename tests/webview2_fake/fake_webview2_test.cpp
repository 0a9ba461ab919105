// The stand-in WebView2 Runtime on its own, driven through the SDK's interfaces as a host
// drives the real one: what the host tests rely on (completions from the message loop, the
// navigation's events in order, the recorded options and responses, the outcomes it is told
// to give) holds here first.
#include <windows.h>
#include <WebView2.h>
#include <shlwapi.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_webview2_control.hpp"

#include "shell/win32/webview2_com.hpp"
#include "shell/win32/webview2_options.hpp"

namespace md::test {
namespace {

using CreateEntry = HRESULT(STDMETHODCALLTYPE*)(bool, int, PCWSTR, IUnknown*,
                                                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

// A text the stand-in allocated, as it is; freed here.
std::wstring take_text(LPWSTR text) {
  // A getter that failed leaves the pointer null, and building a wstring from null is undefined,
  // so null becomes an empty text. The copy has to be made before CoTaskMemFree, which itself
  // accepts null.
  std::wstring out = text != nullptr ? text : L"";
  ::CoTaskMemFree(text);
  return out;
}

std::wstring library_path() {
  wchar_t path[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path);
  folder.resize(folder.find_last_of(L'\\') + 1);
  return folder + L"EmbeddedBrowserWebView.dll";
}

// Runs the thread's message loop until `done` holds, for at most `timeout_ms`.
template <typename Predicate>
bool pump_until(Predicate done, DWORD timeout_ms = 5000) {
  // The 64-bit tick count does not wrap in practice, so a plain comparison with the deadline is
  // enough.
  const ULONGLONG deadline = ::GetTickCount64() + timeout_ms;
  // The condition is tested before the first wait, so one that already holds needs no message.
  // After that it is tested once per emptied queue, not once per message: several completions may
  // have run by the time it is seen.
  while (!done()) {
    const ULONGLONG now = ::GetTickCount64();
    // Leaving here first keeps the unsigned `deadline - now` below from wrapping round to a huge
    // wait.
    if (now >= deadline) return false;
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(deadline - now), QS_ALLINPUT);
    MSG message;
    // The queue has to be emptied, not read once: MsgWaitForMultipleObjects wakes for input that
    // is new since the queue was last looked at, so a message left behind could sit there until
    // the deadline.
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }
  return true;
}

// Lets every completion already waiting run (and whatever they queue in turn).
void drain(const FakeWebView2& fake) {
  // Held completions are not counted as pending, so this returns with them still outstanding. An
  // outcome with `held` set needs fake_wv2_release_held() first.
  ASSERT_TRUE(pump_until([&] { return fake.fake_wv2_pending() == 0; }));
}

// Keeps raw COM pointers that the completion handlers fill in. The handlers capture the fixture
// itself, so a completion must have run or been dropped before the fixture goes; the reset in
// TearDown drops what is left.
class FakeWebView2Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // The state belongs to the loaded module and not to fake_, so a module that stayed loaded
    // would bring along what an earlier test set.
    fake_.fake_wv2_reset();
    create_ = reinterpret_cast<CreateEntry>(
        reinterpret_cast<void*>(::GetProcAddress(fake_.module(), "CreateWebViewEnvironmentWithOptionsInternal")));
    // A fatal failure here skips the test's body but still runs TearDown, which is why that one
    // checks each COM pointer for null.
    ASSERT_NE(create_, nullptr);
    // A message-only window is never shown and needs no display, yet it is a valid parent to
    // create the controller with.
    window_ = ::CreateWindowExW(0, L"STATIC", L"host", 0, 0, 0, 640, 480, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override {
    if (view_ != nullptr) view_->Release();
    if (controller_ != nullptr) controller_->Release();
    if (environment_ != nullptr) environment_->Release();
    // Closes the current web view and drops waiting handlers while the parent window still exists.
    fake_.fake_wv2_reset();
    ::DestroyWindow(window_);
  }

  // Starts making an environment; the result lands in result_ / environment_.
  HRESULT start_environment(const wchar_t* folder = L"C:\\profile") {
    // The program's own options: the runtime version of the SDK and the page's scheme.
    auto options = win32::make_environment_options();
    auto done = win32::EnvironmentCreated::make([this](HRESULT result, ICoreWebView2Environment* environment) {
      environment_result_ = result;
      ++environment_completions_;
      if (environment != nullptr) {
        // The pointer is lent for the length of the callback; keeping it afterwards takes a
        // reference of our own.
        environment->AddRef();
        environment_ = environment;
      }
      return S_OK;
    });
    const HRESULT started = create_(true, 0, folder, options.get(), done.get());
    return started;
  }

  // Needs environment_, so an environment completion must have succeeded before this is called.
  HRESULT start_controller() {
    auto done = win32::ControllerCreated::make([this](HRESULT result, ICoreWebView2Controller* controller) {
      controller_result_ = result;
      ++controller_completions_;
      if (controller != nullptr) {
        controller->AddRef();
        controller_ = controller;
        // view_ is filled in last, so whoever waits for view_ to be set can rely on controller_
        // too.
        controller_->get_CoreWebView2(&view_);
      }
      return S_OK;
    });
    const HRESULT started = environment_->CreateCoreWebView2Controller(window_, done.get());
    return started;
  }

  // An environment and a web view, made the ordinary way.
  void bring_up() {
    ASSERT_EQ(start_environment(), S_OK);
    // Waits for the object and not for the count of completions: a completion that carries a
    // failure leaves the pointer null and ends in the timeout here.
    ASSERT_TRUE(pump_until([&] { return environment_ != nullptr; }));
    ASSERT_EQ(start_controller(), S_OK);
    ASSERT_TRUE(pump_until([&] { return view_ != nullptr; }));
  }

  // Loaded while the fixture is constructed, so a library that is missing or lacks a control
  // function throws before SetUp runs.
  FakeWebView2 fake_{library_path()};
  CreateEntry create_ = nullptr;
  HWND window_ = nullptr;
  // Starts as a code that no case here expects, so a completion that never came cannot pass for
  // S_OK or for one of the failures.
  HRESULT environment_result_ = E_UNEXPECTED;
  int environment_completions_ = 0;
  ICoreWebView2Environment* environment_ = nullptr;
  HRESULT controller_result_ = E_UNEXPECTED;
  int controller_completions_ = 0;
  ICoreWebView2Controller* controller_ = nullptr;
  ICoreWebView2* view_ = nullptr;
};

TEST_F(FakeWebView2Test, CompletesCreationFromTheMessageLoopAndRecordsTheOptions) {
  ASSERT_EQ(start_environment(L"C:\\profile"), S_OK);
  // Counts completions instead of looking at the pointer, so a failure delivered inside the call
  // would be noticed as well.
  EXPECT_EQ(environment_completions_, 0) << "completed inside the call";
  ASSERT_TRUE(pump_until([&] { return environment_completions_ == 1; }));
  ASSERT_EQ(environment_result_, S_OK);
  EXPECT_STREQ(fake_.fake_wv2_user_data_folder(), L"C:\\profile");
  // No test passes this version: it comes out of win32::make_environment_options(), and a change
  // there has to be repeated here.
  EXPECT_STREQ(fake_.fake_wv2_target_version(), L"144.0.3719.77");
  // Compares the whole text, so a second scheme or one more allowed origin would fail too.
  EXPECT_STREQ(fake_.fake_wv2_schemes(), L"morrowdesk secure=1 authority=1 origins=morrowdesk://app\n");

  ASSERT_EQ(start_controller(), S_OK);
  EXPECT_EQ(controller_completions_, 0) << "completed inside the call";
  ASSERT_TRUE(pump_until([&] { return controller_completions_ == 1; }));
  ASSERT_NE(view_, nullptr);

  ICoreWebView2Controller2* controller2 = nullptr;
  ASSERT_EQ(controller_->QueryInterface(IID_ICoreWebView2Controller2, reinterpret_cast<void**>(&controller2)), S_OK);
  // The members are A, R, G, B in this order, so blue is the 3 that background[3] must show below.
  EXPECT_EQ(controller2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{255, 1, 2, 3}), S_OK);
  controller2->Release();
  ICoreWebView2Settings* settings = nullptr;
  ASSERT_EQ(view_->get_Settings(&settings), S_OK);
  ICoreWebView2Settings3* settings3 = nullptr;
  ASSERT_EQ(settings->QueryInterface(IID_ICoreWebView2Settings3, reinterpret_cast<void**>(&settings3)), S_OK);
  // One setting goes through the derived interface and the next through the base one; the view
  // read below shows both, so the two pointers lead to the same settings.
  EXPECT_EQ(settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE), S_OK);
  EXPECT_EQ(settings->put_AreDevToolsEnabled(FALSE), S_OK);
  settings3->Release();
  settings->Release();
  void* none = nullptr;
  EXPECT_EQ(view_->QueryInterface(IID_ICoreWebView2_2, &none), E_NOINTERFACE);

  FakeWv2View state{};
  fake_.fake_wv2_view(&state);
  EXPECT_EQ(state.live, 1);
  EXPECT_EQ(state.background_set, 1);
  EXPECT_EQ(state.background[3], 3);
  EXPECT_EQ(state.browser_accelerator_keys, 0);
  EXPECT_EQ(state.dev_tools, 0);
  EXPECT_EQ(state.zoom_control, 1) << "a setting nobody touched keeps the runtime's default";
}

TEST_F(FakeWebView2Test, NavigationRaisesStartingRequestAndCompletedInOrder) {
  bring_up();
  // The handlers below refer to this local and stay registered after the body returns, so nothing
  // may raise these events during TearDown.
  std::vector<std::wstring> seen;
  EventRegistrationToken token{};
  auto starting = win32::NavigationStarting::make([&](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
    LPWSTR uri = nullptr;
    args->get_Uri(&uri);
    seen.push_back(L"starting " + take_text(uri));
    return S_OK;
  });
  view_->add_NavigationStarting(starting.get(), &token);
  auto resource = win32::ResourceRequested::make([&](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
    ICoreWebView2WebResourceRequest* request = nullptr;
    args->get_Request(&request);
    LPWSTR uri = nullptr;
    request->get_Uri(&uri);
    request->Release();
    seen.push_back(L"request " + take_text(uri));
    static const char kBody[] = "hello";
    // SHCreateMemStream copies the bytes. The length of 5 leaves out the terminating zero of the
    // 6-byte array, so the body read back below is exactly "hello".
    IStream* body = ::SHCreateMemStream(reinterpret_cast<const BYTE*>(kBody), 5);
    ICoreWebView2WebResourceResponse* response = nullptr;
    environment_->CreateWebResourceResponse(body, 200, L"OK", L"Content-Type: text/html", &response);
    body->Release();
    args->put_Response(response);
    // put_Response comes first, so the args can take their reference before this one is given up.
    response->Release();
    return S_OK;
  });
  view_->add_WebResourceRequested(resource.get(), &token);
  auto completed =
      win32::NavigationCompleted::make([&](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
        BOOL success = FALSE;
        args->get_IsSuccess(&success);
        seen.push_back(L"completed " + std::to_wstring(success));
        return S_OK;
      });
  view_->add_NavigationCompleted(completed.get(), &token);
  ASSERT_EQ(view_->AddWebResourceRequestedFilter(L"morrowdesk://app/*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL), S_OK);

  ASSERT_EQ(view_->Navigate(L"morrowdesk://app/index.html"), S_OK);
  EXPECT_TRUE(seen.empty()) << "navigated inside the call";
  // Exactly three: a fourth event in the same run of the queue would make this time out instead of
  // passing unnoticed.
  ASSERT_TRUE(pump_until([&] { return seen.size() == 3; }));
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"starting morrowdesk://app/index.html",
                                             L"request morrowdesk://app/index.html", L"completed 1"}));

  // Runs the resource handler inside the call. The answer stays valid only until the next
  // fake_wv2_request(), so its checks come before the request to example.com.
  const FakeWv2Response* response = fake_.fake_wv2_request(L"morrowdesk://app/app.js", L"GET", FAKE_WV2_CONTEXT_SCRIPT);
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->status, 200);
  EXPECT_STREQ(response->headers, L"Content-Type: text/html");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(response->body), response->body_size), "hello");
  EXPECT_EQ(fake_.fake_wv2_request(L"https://example.com/", L"GET", FAKE_WV2_CONTEXT_DOCUMENT), nullptr)
      << "a request no filter of the host matches reaches no handler";
}

TEST_F(FakeWebView2Test, CancelledNavigationCompletesUnsuccessfullyWithoutARequest) {
  bring_up();
  EventRegistrationToken token{};
  auto starting = win32::NavigationStarting::make(
      [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) { return args->put_Cancel(TRUE); });
  view_->add_NavigationStarting(starting.get(), &token);
  int completions = 0;
  COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
  auto completed =
      win32::NavigationCompleted::make([&](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
        BOOL success = TRUE;
        args->get_IsSuccess(&success);
        args->get_WebErrorStatus(&status);
        // An unsuccessful completion adds 1 and a successful one 100, so the 1 expected below
        // means a single, unsuccessful one; one of each would give 101.
        completions += success == FALSE ? 1 : 100;
        return S_OK;
      });
  view_->add_NavigationCompleted(completed.get(), &token);
  // Takes any address, so a missing request can only be due to the cancellation and not to the
  // filter.
  view_->AddWebResourceRequestedFilter(L"*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);

  ASSERT_EQ(view_->Navigate(L"morrowdesk://app/index.html"), S_OK);
  ASSERT_TRUE(pump_until([&] { return completions != 0; }));
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(status, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
  // The leading line feed ties the search to the start of a journal line, so the line of the
  // AddWebResourceRequestedFilter call does not match.
  EXPECT_EQ(fake_.journal().find(L"\nWebResourceRequested "), std::wstring::npos) << fake_.journal();
  EXPECT_EQ(fake_.fake_wv2_navigate_from_page(L"https://example.com/", 1, 0, 0), 1);
}

struct OutcomeCase {
  const char* name;
  FakeWv2Outcome outcome;
  HRESULT first_call;         // what the first creating call returns
  // Counted before anything is released, so a held completion counts as 0 here.
  int first_completions;      // completions of the first attempt (0 or 1)
  // For a held case this is what the completion carries once released; where the creating call
  // itself fails it is not looked at.
  HRESULT first_completion;   // what it carries
  HRESULT second_completion;  // the second attempt's completion
};
// Test names and failures show the case by its name.
void PrintTo(const OutcomeCase& c, std::ostream* out) { *out << c.name; }

class FakeWebView2Outcomes : public FakeWebView2Test, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(FakeWebView2Outcomes, FirstAndSecondEnvironmentAttempt) {
  const OutcomeCase& c = GetParam();
  fake_.fake_wv2_set_environment_outcome(&c.outcome);
  EXPECT_EQ(start_environment(), c.first_call);
  // Delivers an ordinary completion; a held one stays back, and its count is still 0 in the check
  // below.
  drain(fake_);
  EXPECT_EQ(environment_completions_, c.first_completions);
  if (c.first_completions == 1) {
    EXPECT_EQ(environment_result_, c.first_completion);
    // A failed completion must carry no object, and a successful one must carry one.
    EXPECT_EQ(environment_ != nullptr, SUCCEEDED(c.first_completion));
  }
  if (c.outcome.held != 0) {
    EXPECT_EQ(fake_.fake_wv2_held(), 1);
    EXPECT_EQ(fake_.fake_wv2_release_held(), 1);
    ASSERT_TRUE(pump_until([&] { return environment_completions_ == 1; }));
    EXPECT_EQ(environment_result_, c.first_completion);
  }
  // Read after the release above: 0 for CallFailsOnce, 1 for the other cases.
  const int before = environment_completions_;
  // The second call is expected to start in each case, even in CompletionAlwaysFails, whose
  // failure sits in the completion. A case whose call itself keeps failing would not fit this
  // test.
  EXPECT_EQ(start_environment(), S_OK);
  ASSERT_TRUE(pump_until([&] { return environment_completions_ == before + 1; }));
  EXPECT_EQ(environment_result_, c.second_completion);
  // A refused call counts as an attempt too, so CallFailsOnce also reaches 2.
  EXPECT_EQ(fake_.fake_wv2_environment_attempts(), 2);
}

// The inner braces hold call result, completion result, held and attempts. {S_OK, E_FAIL, 0, 1}
// lets the first call start and complete with E_FAIL; with its one attempt used up, the second
// completes with S_OK. With attempts -1 the second gets E_ABORT again. The names become part of
// the test names, so they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, FakeWebView2Outcomes,
    ::testing::Values(OutcomeCase{"CallFailsOnce", {E_ACCESSDENIED, S_OK, 0, 1}, E_ACCESSDENIED, 0, S_OK, S_OK},
                      OutcomeCase{"CompletionFailsOnce", {S_OK, E_FAIL, 0, 1}, S_OK, 1, E_FAIL, S_OK},
                      OutcomeCase{"CompletionAlwaysFails", {S_OK, E_ABORT, 0, -1}, S_OK, 1, E_ABORT, E_ABORT},
                      OutcomeCase{"HeldOnce", {S_OK, S_OK, 1, 1}, S_OK, 0, S_OK, S_OK}),
    [](const ::testing::TestParamInfo<OutcomeCase>& param) { return std::string(param.param.name); });

TEST_F(FakeWebView2Test, ResetReleasesTheHandlersOfHeldCompletions) {
  const FakeWv2Outcome hold{S_OK, S_OK, 1, -1};
  fake_.fake_wv2_set_environment_outcome(&hold);
  // A probe for the handler's lifetime: the lambda holds a copy, so `watch` expires at the moment
  // the last reference to the handler goes.
  auto alive = std::make_shared<int>(0);
  std::weak_ptr<int> watch = alive;
  auto done = win32::EnvironmentCreated::make([alive](HRESULT, ICoreWebView2Environment*) { return S_OK; });
  alive.reset();
  ASSERT_EQ(create_(true, 0, nullptr, nullptr, done.get()), S_OK);
  done.reset();
  EXPECT_FALSE(watch.expired()) << "the held completion keeps its handler";
  fake_.fake_wv2_reset();
  EXPECT_TRUE(watch.expired());
}

TEST_F(FakeWebView2Test, MessagesArriveAsTextOrAsJson) {
  bring_up();
  std::vector<std::wstring> seen;
  EventRegistrationToken token{};
  auto handler = win32::MessageReceived::make([&](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
    LPWSTR source = nullptr;
    LPWSTR text = nullptr;
    LPWSTR json = nullptr;
    args->get_Source(&source);
    // The result decides below whether `text` is read: for a message posted as other JSON this
    // call fails and there is no text to take.
    const HRESULT as_text = args->TryGetWebMessageAsString(&text);
    args->get_WebMessageAsJson(&json);
    seen.push_back(take_text(source) + L"|" + (SUCCEEDED(as_text) ? take_text(text) : L"(not text)") + L"|" +
                   take_text(json));
    return S_OK;
  });
  view_->add_WebMessageReceived(handler.get(), &token);
  // The handler runs inside the call, so `seen` can be compared without pumping messages.
  EXPECT_EQ(fake_.fake_wv2_post_message(L"morrowdesk://app/index.html", L"{\"ready\":true}"), 1);
  EXPECT_EQ(fake_.fake_wv2_post_json(L"https://example.com/", L"{\"a\":1}"), 1);
  // Seen as JSON, a text message is a JSON string: the same characters within quotes and with
  // their own quotes escaped. The message posted as JSON comes back unchanged.
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"morrowdesk://app/index.html|{\"ready\":true}|\"{\\\"ready\\\":true}\"",
                                             L"https://example.com/|(not text)|{\"a\":1}"}));
  view_->remove_WebMessageReceived(token);
  // The answer is 0 and not -1: the web view is still live, but it has no handler left.
  EXPECT_EQ(fake_.fake_wv2_post_message(L"morrowdesk://app/index.html", L"x"), 0);
}

TEST_F(FakeWebView2Test, ClosedOrGoneWebViewsRefuseCalls) {
  bring_up();
  EventRegistrationToken token{};
  int failures = 0;
  auto failed = win32::ProcessFailed::make([&](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
    args->get_ProcessFailedKind(&kind);
    failures += kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED ? 1 : 100;
    return S_OK;
  });
  view_->add_ProcessFailed(failed.get(), &token);
  EXPECT_EQ(fake_.fake_wv2_fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED), 1);
  EXPECT_EQ(failures, 1);
  // The objects can still be called, since the fixture holds references, but with the browser
  // process gone they refuse. The old environment refuses as well, so coming back takes a new
  // environment.
  EXPECT_EQ(controller_->put_IsVisible(FALSE), HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE));
  EXPECT_EQ(start_controller(), HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE));
  // Close succeeds even after the process is gone. It also changes the error that follows, from
  // server unavailable to invalid state, so its place between these checks matters.
  EXPECT_EQ(controller_->Close(), S_OK);
  EXPECT_EQ(view_->Navigate(L"morrowdesk://app/index.html"), HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
  FakeWv2View state{};
  fake_.fake_wv2_view(&state);
  EXPECT_EQ(state.live, 0);
}

TEST_F(FakeWebView2Test, NotesSlotsItDoesNotImplement) {
  bring_up();
  EXPECT_EQ(view_->GoBack(), E_NOTIMPL);
  EXPECT_NE(fake_.journal().find(L"E_NOTIMPL ICoreWebView2 slot "), std::wstring::npos) << fake_.journal();
}

}  // namespace
}  // namespace md::test
