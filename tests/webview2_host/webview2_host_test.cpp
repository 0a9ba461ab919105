// The web view's host against the stand-in WebView2 Runtime, under Wine: the runtime is
// registered in the machine's registry exactly where the installed one records itself, its
// library copied into a versioned runtime folder, and the host brought up in a real window
// (on a desktop of this process's own, so the test's display is used).
#include <windows.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "fake_webview2_control.hpp"

#include "platform/win32/win32_environment.hpp"
#include "shell/page/page_assets.hpp"
#include "shell/page/page_bridge.hpp"
#include "shell/win32/page_host.hpp"
#include "shell/win32/webview2_runtime.hpp"

namespace md::test {
namespace {

namespace fs = std::filesystem;

// RuntimeRegistration writes the version under this key, as the value `pv`, and the runtime's
// folder under kClientStateKey, as the value `EBWebView`.
constexpr wchar_t kClientsKey[] = L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr wchar_t kClientStateKey[] =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr wchar_t kVersion[] = L"150.0.3000.1";
// The RuntimeTooOld row below repeats this number as text it expects in the note, so the two
// change together.
constexpr wchar_t kOldVersion[] = L"109.0.1518.140";
// Must be exactly the address the host navigates to, because the journal checks compare whole
// lines that contain it.
constexpr char kStartUrl[] = "morrowdesk://app/index.html";

// Each byte becomes one wide character, so UTF-8 beyond ASCII would come out wrong; the message
// test converts its texts with MultiByteToWideChar for this reason.
std::wstring wide(std::string_view text) { return {text.begin(), text.end()}; }  // ASCII only

// Meant for failure messages: anything beyond ASCII turns into '?', so different texts can come
// out equal.
std::string narrow(const std::wstring& text) {
  std::string out;
  for (const wchar_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

fs::path own_folder() {
  wchar_t path[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  return fs::path(path).parent_path();
}

// Runs this thread's message loop until `done` holds, for at most `timeout_ms`.
template <typename Predicate>
bool pump_until(Predicate done, DWORD timeout_ms = 10000) {
  const ULONGLONG deadline = ::GetTickCount64() + timeout_ms;
  while (!done()) {
    const ULONGLONG now = ::GetTickCount64();
    // Also keeps the unsigned difference below from wrapping. That wait lasts at most 50 ms, so
    // `done` is looked at again soon even when no message arrives.
    if (now >= deadline) return false;
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 50)),
                                QS_ALLINPUT);
    MSG message;
    // Empties the queue before the next wait, because messages already looked at do not wake
    // MsgWaitForMultipleObjects again.
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }
  return true;
}

// The runtime folders of this test process: a good runtime, an old one, and one whose
// library is missing. Each is a copy of the stand-in built next to this program.
class RuntimeFolders : public ::testing::Environment {
 public:
  // Runs once, before the first test.
  void SetUp() override {
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    // Folders of earlier runs whose library was still loaded when they ended.
    std::error_code ignored;
    // If the folder cannot be read, the error code form yields an empty range instead of throwing.
    // Likewise remove_all leaves what it cannot delete, such as a library that is still loaded.
    for (const auto& entry : fs::directory_iterator(temp, ignored)) {
      if (entry.path().filename().wstring().starts_with(L"md-webview2-host-")) fs::remove_all(entry.path(), ignored);
    }
    // The process id keeps runs that go on at the same time apart.
    root = fs::path(temp) / (L"md-webview2-host-" + std::to_wstring(::GetCurrentProcessId()));
    fs::create_directories(root);
    // The old runtime gets a working library too, so its refusal can only come from the version
    // and not from a missing file.
    for (const wchar_t* version : {kVersion, kOldVersion}) {
      const fs::path library = library_of(version);
      fs::create_directories(library.parent_path());
      // Process ids are used again, so a folder left by an earlier run may already hold the
      // library.
      fs::copy_file(own_folder() / L"EmbeddedBrowserWebView.dll", library, fs::copy_options::overwrite_existing);
    }
    // The folder is complete except for the library. The LibraryMissing case registers this same
    // version number.
    fs::create_directories(folder_of(L"150.0.3000.2") / L"EBWebView" / L"x64");
    // Loaded first here: the host's load of the same path gets this module and its state.
    fake = std::make_unique<FakeWebView2>(library_of(kVersion).wstring());
  }
  void TearDown() override {
    // Gives up the tests' reference to the library before its folder is removed.
    fake.reset();
    std::error_code ignored;
    fs::remove_all(root, ignored);  // the library stays loaded by the host: the next run removes it
  }
  // This is the path that goes into the registry; library_of() adds the part below it, where the
  // host has to find the library.
  [[nodiscard]] fs::path folder_of(const std::wstring& version) const { return root / L"runtime" / version; }
  [[nodiscard]] fs::path library_of(const std::wstring& version) const {
    return folder_of(version) / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll";
  }

  fs::path root;
  std::unique_ptr<FakeWebView2> fake;
};

// Filled in during static initialization, but `folders->fake` stays null until SetUp has run, so
// it is for use inside tests only. GoogleTest owns the object and deletes it.
RuntimeFolders* folders = nullptr;
// A global environment has to be added before the tests run; doing it in the initializer of a
// static needs no main() of this program's own.
const auto* const registered_environment =
    ::testing::AddGlobalTestEnvironment(folders = new RuntimeFolders);  // NOLINT(cert-err58-cpp)

// The runtime's registry entries, as its installer writes them (32-bit view), removed again.
class RuntimeRegistration {
 public:
  // Has to be spelled out, since declaring the copy constructor, even as deleted, suppresses the
  // implicit default one.
  RuntimeRegistration() = default;
  RuntimeRegistration(const RuntimeRegistration&) = delete;
  RuntimeRegistration& operator=(const RuntimeRegistration&) = delete;
  ~RuntimeRegistration() {
    // RegDeleteKeyExW refuses a key that still has subkeys. The order from the leaves up to
    // EdgeUpdate is therefore needed, and parents with other subkeys stay. A hive listed twice
    // does no harm: the second round finds nothing to delete.
    for (HKEY hive : hives_) {
      ::RegDeleteKeyExW(hive, kClientsKey, KEY_WOW64_32KEY, 0);
      ::RegDeleteKeyExW(hive, kClientStateKey, KEY_WOW64_32KEY, 0);
      // The parents too, where nothing else lives under them.
      ::RegDeleteKeyExW(hive, L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients", KEY_WOW64_32KEY, 0);
      ::RegDeleteKeyExW(hive, L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState", KEY_WOW64_32KEY, 0);
      ::RegDeleteKeyExW(hive, L"SOFTWARE\\Microsoft\\EdgeUpdate", KEY_WOW64_32KEY, 0);
    }
  }
  void add(HKEY hive, const std::wstring& version, const std::wstring& folder) {
    // Noted before anything is written, so a registration that fails halfway is still cleaned up.
    hives_.push_back(hive);
    set(hive, kClientsKey, L"pv", version);
    set(hive, kClientStateKey, L"EBWebView", folder);
  }

 private:
  // The size given for REG_SZ is in bytes and includes the terminating null: "150.0.3000.1" has 12
  // characters, which makes 13 * 2 = 26.
  static void set(HKEY hive, const wchar_t* path, const wchar_t* name, const std::wstring& value) {
    HKEY key = nullptr;
    // Creates missing parent keys as well. If the key cannot be opened, the assertion leaves
    // before the handle is used.
    ASSERT_EQ(::RegCreateKeyExW(hive, path, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
  }
  std::vector<HKEY> hives_;
};

// Everything the host told the window.
struct Seen {
  std::vector<std::pair<std::string, std::string>> messages;
  int documents = 0;
  std::vector<std::string> opened;
  std::vector<std::string> notes;
};

class WebView2HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // RuntimeFolders keeps the library loaded for the whole run, so journal, counters and outcomes
    // would otherwise carry over from the test before.
    fake().fake_wv2_reset();
    // A desktop of this process's own: its windows then live on the display this test runs
    // with, whatever display Wine's shared desktop was started with.
    static HDESK desktop = [] {
      const std::wstring name = L"md-webview2-host-" + std::to_wstring(::GetCurrentProcessId());
      HDESK made = ::CreateDesktopW(name.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
      // SetThreadDesktop fails once the thread has a window on its current desktop, so this comes
      // before the first window is made. The static runs it once per process, and the handle stays
      // open because the thread goes on using that desktop.
      if (made != nullptr) ::SetThreadDesktop(made);
      return made;
    }();
    ASSERT_NE(desktop, nullptr);
    // Not shown: Wine waits two seconds for a window manager (there is none on the test's
    // display) whenever a shown window is hidden or destroyed.
    window_ = ::CreateWindowExW(0, L"STATIC", L"Morrowdesk test", WS_POPUP, 0, 0, 800, 600, nullptr, nullptr, nullptr,
                                nullptr);
    ASSERT_NE(window_, nullptr) << "no window: is there a display?";
    // A test can still change these options, as the timeout cases do, up to its call of start().
    options_.window = window_;
    options_.bridge_script = "/* bridge */ window.__MORROWDESK__ = {};";
    options_.data_folder = (folders->root / L"profile").wstring();
  }
  void TearDown() override {
    host_.reset();
    fake().fake_wv2_reset();
    if (window_ != nullptr) ::DestroyWindow(window_);
  }

  static FakeWebView2& fake() { return *folders->fake; }
  static std::wstring journal() { return fake().journal(); }
  // Ties the match to the end of a line only, so the tail of a longer line matches as well.
  // journal_count() and journal_at() compare whole lines.
  static bool journal_has(const std::wstring& line) { return journal().find(line + L"\n") != std::wstring::npos; }
  static std::size_t journal_count(const std::wstring& line) {
    // The extra line feed in front lets the journal's first line match the same pattern as the
    // others.
    const std::wstring text = L"\n" + journal();
    std::size_t count = 0;
    // The search goes on one character after the match and not behind it: the line feed that ends
    // one line also begins the next. For the line A, the text "\nA\nA\n" matches at 0 and at 2 and
    // counts 2.
    for (auto at = text.find(L"\n" + line + L"\n"); at != std::wstring::npos;
         at = text.find(L"\n" + line + L"\n", at + 1)) {
      ++count;
    }
    return count;
  }
  static std::size_t journal_at(const std::wstring& line) {
    // The line feed put in front shifts the text by one and the match begins at the line feed
    // before the line, so the result is the line's own offset in the journal. A missing line gives
    // npos, which callers have to rule out before they compare positions.
    const auto at = (L"\n" + journal()).find(L"\n" + line + L"\n");
    return at;
  }

  void register_runtime(const std::wstring& version = kVersion) {
    // The default version is the one whose library RuntimeFolders has loaded, so the host ends up
    // in the same module that fake() steers.
    registration_.add(HKEY_LOCAL_MACHINE, version, folders->folder_of(version).wstring());
  }

  void start() {
    // The host may call these events while it is still being created: with no runtime registered
    // the note is there as soon as start() returns. The handlers therefore touch seen_ and never
    // host_.
    win32::PageHost::Events events;
    events.message = [this](const std::string& source, const std::string& text) {
      seen_.messages.emplace_back(source, text);
    };
    events.document_started = [this] { ++seen_.documents; };
    events.open_in_browser = [this](const std::string& url) { seen_.opened.push_back(url); };
    events.page_unavailable = [this](const std::string& note) { seen_.notes.push_back(note); };
    host_ = win32::create_page_host(options_, std::move(events));
    ASSERT_NE(host_, nullptr);
  }

  static std::wstring page_loaded() { return L"NavigationCompleted " + wide(kStartUrl) + L" success=1"; }

  // A registered runtime and the page loaded in it.
  void bring_up() {
    register_runtime();
    start();
    ASSERT_TRUE(pump_until([] { return journal_has(page_loaded()); })) << narrow(journal());
    // The streamed part is evaluated only when the assertion fails, that is when there is a note,
    // so front() is not called on an empty list.
    ASSERT_TRUE(seen_.notes.empty()) << seen_.notes.front();
  }

  // A snapshot: the host's later calls do not show in it, so tests ask again after each step.
  static FakeWv2View view() {
    FakeWv2View state{};
    fake().fake_wv2_view(&state);
    return state;
  }

  HWND window_ = nullptr;
  win32::PageHostOptions options_;
  RuntimeRegistration registration_;
  Seen seen_;
  // Declared last and so destroyed first, before seen_, which its events write to, and before the
  // registration is removed.
  std::unique_ptr<win32::PageHost> host_;
};

// ------------------------------------------------------------------------------ bringing it up

TEST_F(WebView2HostTest, CreatesTheEnvironmentWithThePageSchemeAndTheGivenProfile) {
  bring_up();
  // check=1 and kind=0 are the first two arguments of the entry point as the host passes them.
  EXPECT_TRUE(journal_has(L"CreateWebViewEnvironmentWithOptionsInternal check=1 kind=0 folder=" + options_.data_folder))
      << narrow(journal());
  EXPECT_STREQ(fake().fake_wv2_user_data_folder(), options_.data_folder.c_str());
  EXPECT_STREQ(fake().fake_wv2_schemes(), L"morrowdesk secure=1 authority=1 origins=morrowdesk://app\n");
  EXPECT_NE(std::wstring(fake().fake_wv2_target_version()), L"");
  EXPECT_EQ(fake().fake_wv2_environment_attempts(), 1);
  EXPECT_TRUE(host_->shows_page());
  // One load announces its document exactly once.
  EXPECT_EQ(seen_.documents, 1);

  // An installer window, not a browser.
  const FakeWv2View state = view();
  EXPECT_EQ(state.dev_tools, 0);
  EXPECT_EQ(state.default_context_menus, 0);
  EXPECT_EQ(state.status_bar, 0);
  EXPECT_EQ(state.zoom_control, 0);
  EXPECT_EQ(state.web_messages, 1);
  EXPECT_EQ(state.default_script_dialogs, 0);
  EXPECT_EQ(state.browser_accelerator_keys, 0);
  // The window is a plain WS_POPUP without a border, so its client area is the full 800 by 600.
  RECT client{};
  ::GetClientRect(window_, &client);
  EXPECT_TRUE(::EqualRect(&state.bounds, &client));
}

TEST_F(WebView2HostTest, RegistersTheBridgeBeforeTheFirstNavigation) {
  bring_up();
  ASSERT_NE(fake().fake_wv2_script(0), nullptr);
  EXPECT_EQ(std::wstring(fake().fake_wv2_script(0)), wide(options_.bridge_script));
  // Null at index 1 means that exactly one script was added.
  EXPECT_EQ(fake().fake_wv2_script(1), nullptr);
  // Looks for the completion and not for the call: adding a script is asynchronous, and a document
  // that starts loading before it is done could run without the bridge.
  const auto completed = journal_at(L"AddScriptCompleted script-1");
  const auto navigate = journal_at(L"Navigate " + wide(kStartUrl));
  ASSERT_NE(completed, std::wstring::npos) << narrow(journal());
  ASSERT_NE(navigate, std::wstring::npos) << narrow(journal());
  EXPECT_LT(completed, navigate) << narrow(journal());
  // A host that navigated early and then again after the script would pass the order check, but
  // not this one.
  EXPECT_EQ(journal_count(L"Navigate " + wide(kStartUrl)), 1U);
}

// ------------------------------------------------------------------------------ the page's files

struct FileCase {
  const char* name;
  // Also kept as the text the browser-side request is made with, so it has to be ASCII for wide().
  const char* uri;
  int context;
  int status;
};
// Test names and failures show the case by its name.
void PrintTo(const FileCase& c, std::ostream* out) { *out << c.name; }

class WebView2HostFiles : public WebView2HostTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(WebView2HostFiles, ServedWithThePolicyOrRefused) {
  bring_up();
  const FileCase& c = GetParam();
  // Made directly and not through a navigation, so the host's handler has answered by the time the
  // call returns.
  const FakeWv2Response* response = fake().fake_wv2_request(wide(c.uri).c_str(), L"GET", c.context);
  ASSERT_NE(response, nullptr) << "no filter of the host took " << c.uri << "\n" << narrow(journal());
  EXPECT_EQ(response->status, c.status);
  const std::wstring headers = response->headers;
  // Checked before the status is looked at: a refusal has to carry the policy just like a served
  // file.
  EXPECT_NE(headers.find(L"Content-Security-Policy: " + wide(page::kContentSecurityPolicy)), std::wstring::npos)
      << narrow(headers);
  if (c.status == 200) {
    const auto path = page::asset_path_for(c.uri);
    ASSERT_TRUE(path.has_value());
    const page::PageAsset* asset = page::find_page_asset(*path);
    ASSERT_NE(asset, nullptr);
    // Compares by length and not up to a zero byte, so binary files are covered and a shortened
    // body is noticed.
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(response->body), response->body_size), asset->bytes);
    EXPECT_NE(headers.find(L"Content-Type: " + wide(asset->mime)), std::wstring::npos) << narrow(headers);
  }
}

// The first file of the page that is not its document, whatever the page's build names it.
const std::string& some_other_asset() {
  // The table below keeps only the c_str() pointer, so the string has to live as long as the
  // program; a local one would leave that pointer dangling.
  static const std::string uri = [] {
    for (const auto& asset : page::page_assets()) {
      if (asset.path != "index.html") return std::string(page::kPageOrigin) + "/" + std::string(asset.path);
    }
    // A page built into a single document has no other file. The case then asks for the document
    // again and still expects 200.
    return std::string(kStartUrl);
  }();
  return uri;
}

// BareOrigin expects the document for an address without a file name. In ClimbingOut the slashes
// are percent-encoded, so decoding would give ../../secret.txt; the host has to answer 404 and not
// look outside the page's files.
INSTANTIATE_TEST_SUITE_P(
    Files, WebView2HostFiles,
    ::testing::Values(FileCase{"Document", kStartUrl, FAKE_WV2_CONTEXT_DOCUMENT, 200},
                      FileCase{"BareOrigin", "morrowdesk://app/", FAKE_WV2_CONTEXT_DOCUMENT, 200},
                      FileCase{"AnotherFile", some_other_asset().c_str(), FAKE_WV2_CONTEXT_SCRIPT, 200},
                      FileCase{"UnknownFile", "morrowdesk://app/no-such-file.js", FAKE_WV2_CONTEXT_SCRIPT, 404},
                      FileCase{"ClimbingOut", "morrowdesk://app/..%2f..%2fsecret.txt", FAKE_WV2_CONTEXT_ALL, 404}),
    [](const ::testing::TestParamInfo<FileCase>& param) { return std::string(param.param.name); });

TEST_F(WebView2HostTest, TheFirstPageLoadIsServedByTheHost) {
  bring_up();
  // Here the request comes from the navigation itself, whereas the file cases ask through the
  // control function.
  EXPECT_TRUE(journal_has(L"WebResourceRequested " + wide(kStartUrl) + L" status=200")) << narrow(journal());
}

// ------------------------------------------------------------------------------ messages

TEST_F(WebView2HostTest, PassesMessagesUpWithTheirSourceWhateverItIs) {
  bring_up();
  // The second source is foreign and is passed on all the same: the host does not filter, so the
  // receiver of the event has to judge the source. The third text starts with three UTF-8 bytes
  // that form one character, so its 8 bytes become 6 wide characters and must come back as the
  // same 8 bytes.
  const std::pair<std::string, std::string> sent[] = {
      {kStartUrl, "{\"ready\":true}"},
      {"https://attacker.example/page.html", "{\"cmd\":\"get_initial_state\",\"args\":{},\"id\":2}"},
      {"morrowdesk://app/index.html#x", "\xE4\xB8\xAD text"},
  };
  for (const auto& [source, text] : sent) {
    // The first call only measures. With the length given explicitly no terminator is counted, so
    // the string below gets exactly the size needed.
    const int wide_size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide_text(static_cast<std::size_t>(wide_size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide_text.data(), wide_size);
    EXPECT_EQ(fake().fake_wv2_post_message(wide(source).c_str(), wide_text.c_str()), 1);
  }
  // Fatal on purpose, because the loop below indexes seen_.messages up to this count.
  ASSERT_EQ(seen_.messages.size(), std::size(sent));
  for (std::size_t i = 0; i < std::size(sent); ++i) EXPECT_EQ(seen_.messages[i], sent[i]);

  // The bridge posts text only: other JSON is not from it.
  EXPECT_EQ(fake().fake_wv2_post_json(wide(kStartUrl).c_str(), L"{\"cmd\":\"x\"}"), 1);
  EXPECT_EQ(seen_.messages.size(), std::size(sent));
}

TEST_F(WebView2HostTest, PostsRepliesToThePage) {
  bring_up();
  // The host takes UTF-8 JSON and hands it to the page as JSON, not as a text that the page would
  // have to parse.
  host_->post("{\"reply\":1,\"ok\":true,\"value\":null}");
  EXPECT_TRUE(journal_has(L"PostWebMessageAsJson {\"reply\":1,\"ok\":true,\"value\":null}")) << narrow(journal());
}

// ------------------------------------------------------------------------------ navigations

struct NavigationCase {
  const char* name;
  const char* uri;
  // The page's navigation came from an action of the user and not from a script.
  bool user;
  bool redirected;
  bool frame;
  bool cancelled;
  bool opened;    // handed to the browser
  int documents;  // document_started calls it causes
};
// Test names and failures show the case by its name.
void PrintTo(const NavigationCase& c, std::ostream* out) { *out << c.name; }

class WebView2HostNavigations : public WebView2HostTest, public ::testing::WithParamInterface<NavigationCase> {};

TEST_P(WebView2HostNavigations, OnlyThePageLoadsAndLinksGoToTheBrowser) {
  bring_up();
  const NavigationCase& c = GetParam();
  // The load in bring_up() has already counted one document, so only the difference belongs to
  // this navigation.
  const int before = seen_.documents;
  // The host decides inside this call, so the checks below need no message loop. That holds for
  // `documents` too: the host announces a document when its navigation starts, before it has
  // loaded.
  EXPECT_EQ(
      fake().fake_wv2_navigate_from_page(wide(c.uri).c_str(), c.user ? 1 : 0, c.redirected ? 1 : 0, c.frame ? 1 : 0),
      c.cancelled ? 1 : 0);
  EXPECT_EQ(seen_.opened, c.opened ? std::vector<std::string>{c.uri} : std::vector<std::string>{});
  EXPECT_EQ(seen_.documents - before, c.documents);
}

// An address goes to the browser when it is a web address, the user started the navigation and it
// was not redirected: LinkToTheWeb meets all three. ScriptToTheWeb lacks the user,
// LinkRedirectedToTheWeb was redirected, and the file and ms-settings links are not web addresses.
// Those are cancelled and dropped, as is the frame. ThePageItself goes ahead and counts one new
// document.
INSTANTIATE_TEST_SUITE_P(
    Navigations, WebView2HostNavigations,
    ::testing::Values(NavigationCase{"ScriptToTheWeb", "https://example.com/", false, false, false, true, false, 0},
                      NavigationCase{"LinkToTheWeb", "https://example.com/docs?a=1", true, false, false, true, true, 0},
                      NavigationCase{"LinkRedirectedToTheWeb", "https://example.com/", true, true, false, true, false,
                                     0},
                      NavigationCase{"LinkToAFile", "file:///C:/windows/win.ini", true, false, false, true, false, 0},
                      NavigationCase{"LinkToAnotherScheme", "ms-settings:privacy", true, false, false, true, false, 0},
                      NavigationCase{"ThePageItself", kStartUrl, false, false, false, false, false, 1},
                      NavigationCase{"FrameOfTheWeb", "https://example.com/frame", false, false, true, true, false, 0}),
    [](const ::testing::TestParamInfo<NavigationCase>& param) { return std::string(param.param.name); });

struct NewWindowCase {
  const char* name;
  const char* uri;
  bool opened;
};
// Test names and failures show the case by its name.
void PrintTo(const NewWindowCase& c, std::ostream* out) { *out << c.name; }

class WebView2HostNewWindows : public WebView2HostTest, public ::testing::WithParamInterface<NewWindowCase> {};

TEST_P(WebView2HostNewWindows, NeverOpenedAndWebAddressesGoToTheBrowser) {
  bring_up();
  const NewWindowCase& c = GetParam();
  // Handled is expected for each address, including those the host drops; otherwise the runtime
  // would open the window.
  EXPECT_EQ(fake().fake_wv2_new_window(wide(c.uri).c_str(), 1), 1) << "the runtime would open a window of its own";
  EXPECT_EQ(seen_.opened, c.opened ? std::vector<std::string>{c.uri} : std::vector<std::string>{});
}

// The page's own address gets neither a second window nor a browser, and file addresses are not
// handed on.
INSTANTIATE_TEST_SUITE_P(NewWindows, WebView2HostNewWindows,
                         ::testing::Values(NewWindowCase{"WebAddress", "https://example.com/help", true},
                                           NewWindowCase{"ThePage", kStartUrl, false},
                                           NewWindowCase{"AFile", "file:///C:/windows/win.ini", false}),
                         [](const ::testing::TestParamInfo<NewWindowCase>& param) {
                           return std::string(param.param.name);
                         });

// ------------------------------------------------------------------------------ the window

TEST_F(WebView2HostTest, FollowsTheWindowsVisibilityPositionSizeAndFocus) {
  bring_up();
  host_->set_visible(false);
  EXPECT_EQ(view().visible, 0);
  host_->set_visible(true);
  EXPECT_EQ(view().visible, 1);
  // Bringing the page up may already have sent such notifications, so the test compares with the
  // count before its own call.
  const int moved = view().parent_moved;
  host_->parent_moved();
  EXPECT_EQ(view().parent_moved, moved + 1);
  // A size unlike the window's 800 by 600, so bounds left over from the start cannot pass.
  const RECT bounds{0, 0, 321, 234};
  host_->resize(bounds);
  const FakeWv2View state = view();
  EXPECT_TRUE(::EqualRect(&state.bounds, &bounds));
  const int focused = state.focus_moves;
  host_->focus();
  EXPECT_EQ(view().focus_moves, focused + 1);
}

TEST_F(WebView2HostTest, TheWebViewStartsAsVisibleAsItsWindow) {
  bring_up();
  EXPECT_EQ(view().visible, 0) << "the window is hidden";
  // The old host has to go before the reset, and the reset clears the journal; without it the wait
  // below would be satisfied by the first page load.
  host_.reset();
  fake().fake_wv2_reset();
  ::ShowWindow(window_, SW_SHOWNOACTIVATE);
  // Plain start(): the registration made by bring_up() is still in place.
  start();
  ASSERT_TRUE(pump_until([] { return journal_has(page_loaded()); })) << narrow(journal());
  EXPECT_EQ(view().visible, 1) << "the window is shown";
}

TEST_F(WebView2HostTest, DestroyingTheHostClosesTheWebView) {
  bring_up();
  host_.reset();
  EXPECT_TRUE(journal_has(L"Close")) << narrow(journal());
  EXPECT_EQ(view().live, 0);
}

// ------------------------------------------------------------------------------ process failures

TEST_F(WebView2HostTest, AFailedRendererReloadsThePage) {
  bring_up();
  EXPECT_EQ(fake().fake_wv2_fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED), 1);
  // The first load is already in the journal, so the reload makes it two.
  ASSERT_TRUE(pump_until([] { return journal_count(page_loaded()) == 2; })) << narrow(journal());
  EXPECT_TRUE(journal_has(L"Reload")) << narrow(journal());
  // A failed renderer leaves the browser process alive, so the host reloads in the same web view
  // instead of creating a new environment.
  EXPECT_EQ(fake().fake_wv2_environment_attempts(), 1);
  EXPECT_TRUE(seen_.notes.empty());
}

TEST_F(WebView2HostTest, AFailedBrowserProcessBringsUpANewWebView) {
  bring_up();
  EXPECT_EQ(fake().fake_wv2_fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED), 1);
  ASSERT_TRUE(pump_until([] { return journal_count(page_loaded()) == 2; })) << narrow(journal());
  // With the browser process gone the environment is lost too, so both creations have to run a
  // second time.
  EXPECT_EQ(fake().fake_wv2_environment_attempts(), 2);
  EXPECT_EQ(fake().fake_wv2_controller_attempts(), 2);
  EXPECT_EQ(journal_count(L"AddScriptCompleted script-2"), 1U) << "the new web view has no bridge";
  EXPECT_TRUE(seen_.notes.empty()) << seen_.notes.front();
  EXPECT_TRUE(host_->shows_page());
  // Replies go to the new web view.
  host_->post("{\"reply\":7,\"ok\":true}");
  EXPECT_TRUE(journal_has(L"PostWebMessageAsJson {\"reply\":7,\"ok\":true}")) << narrow(journal());
  EXPECT_EQ(view().live, 1);
}

// A browser process that keeps failing is not started again for good: the third end within
// a minute shows the note, and starting again (the tray's "Show") brings the page back.
TEST_F(WebView2HostTest, ABrowserProcessThatKeepsFailingGivesUpUntilStartedAgain) {
  bring_up();
  // The first load came from bring_up(). The first failure leads to load 2 and the second to load
  // 3, each with a new environment; the third failure, after the loop, is the one that makes the
  // host give up.
  for (std::size_t loads = 2; loads <= 3; ++loads) {
    EXPECT_EQ(fake().fake_wv2_fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED), 1);
    ASSERT_TRUE(pump_until([&] { return journal_count(page_loaded()) == loads; })) << narrow(journal());
  }
  EXPECT_TRUE(seen_.notes.empty()) << seen_.notes.front();
  EXPECT_EQ(fake().fake_wv2_fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED), 1);
  // No message loop runs in between: the note comes from within the failure event.
  ASSERT_EQ(seen_.notes.size(), 1U);
  EXPECT_NE(seen_.notes[0].find("ended 3 times within a minute"), std::string::npos) << seen_.notes[0];
  EXPECT_NE(seen_.notes[0].find("Choose Show"), std::string::npos) << seen_.notes[0];
  EXPECT_FALSE(host_->shows_page());
  // Three environments for three loads: the third failure did not start a fourth.
  EXPECT_EQ(fake().fake_wv2_environment_attempts(), 3);

  ASSERT_TRUE(host_->start_again());
  ASSERT_TRUE(pump_until([] { return journal_count(page_loaded()) == 4; })) << narrow(journal());
  EXPECT_TRUE(host_->shows_page());
  // The one note from before; a successful restart adds none.
  EXPECT_EQ(seen_.notes.size(), 1U);
  EXPECT_FALSE(host_->start_again()) << "a page that is up has nothing to start again";
}

// The web view needs a running Explorer and an installed runtime: once the host gave up, a
// later start looks for the runtime afresh.
TEST_F(WebView2HostTest, StartingAgainLooksForTheRuntimeAfresh) {
  start();
  // Nothing was registered, and the host says so already while it is being created, so no messages
  // are pumped here.
  ASSERT_EQ(seen_.notes.size(), 1U);
  EXPECT_TRUE(seen_.notes[0].starts_with("The WebView2 Runtime is not installed")) << seen_.notes[0];
  register_runtime();
  ASSERT_TRUE(host_->start_again());
  ASSERT_TRUE(pump_until([] { return journal_has(page_loaded()); })) << narrow(journal());
  EXPECT_TRUE(host_->shows_page());
  EXPECT_EQ(seen_.notes.size(), 1U);
}

// ------------------------------------------------------------------------------ when it cannot come up

enum class Registry { Runtime, None, LibraryMissing, TooOld, UserOnly };

struct CreationCase {
  const char* name;
  Registry registry;
  FakeWv2Outcome environment;
  FakeWv2Outcome controller;
  // In milliseconds; 0 leaves the host's own limit in place.
  unsigned timeout_ms;
  const char* note_prefix;   // nullptr: the page comes up
  const char* note_code;     // a text the note must hold (the code), or nullptr
  int environment_attempts;  // -1: more than one
};
// Test names and failures show the case by its name.
void PrintTo(const CreationCase& c, std::ostream* out) { *out << c.name; }

// With attempts at 0 no creation goes a special way, so this is the ordinary course.
constexpr FakeWv2Outcome kWorks{S_OK, S_OK, 0, 0};
// These arrays are also recognized by address in the test below, so rows of the table have to name
// them and not repeat their text.
constexpr char kMissing[] = "The WebView2 Runtime is not installed";
constexpr char kUnusable[] = "The WebView2 Runtime is installed in ";
constexpr char kTooOld[] = "The WebView2 Runtime on this computer is too old";
constexpr char kFailed[] = "The installer page cannot be shown:";

class WebView2HostCreation : public WebView2HostTest, public ::testing::WithParamInterface<CreationCase> {};

TEST_P(WebView2HostCreation, ShowsThePageOrSaysWhatFailed) {
  const CreationCase& c = GetParam();
  switch (c.registry) {
    case Registry::Runtime:
      register_runtime();
      break;
    case Registry::None:
      break;
    case Registry::LibraryMissing:
      register_runtime(L"150.0.3000.2");
      break;
    case Registry::TooOld:
      register_runtime(kOldVersion);
      break;
    case Registry::UserOnly:
      // The row expects an elevated process to pass over a runtime that is registered for the user
      // alone. It says nothing about a process that is not elevated, so the test is skipped there.
      if (!win32::Win32Environment().is_elevated()) GTEST_SKIP() << "this process is not elevated";
      registration_.add(HKEY_CURRENT_USER, kVersion, folders->folder_of(kVersion).wstring());
      break;
  }
  fake().fake_wv2_set_environment_outcome(&c.environment);
  fake().fake_wv2_set_controller_outcome(&c.controller);
  if (c.timeout_ms != 0) options_.creation_timeout_ms = c.timeout_ms;
  start();
  // Ends on whichever comes first, the note or the loaded page, so an unexpected result fails in
  // the checks below and not by running into the timeout.
  ASSERT_TRUE(pump_until([&] { return !seen_.notes.empty() || journal_has(page_loaded()); })) << narrow(journal());
  // Whatever was still on its way changes nothing.
  fake().fake_wv2_release_held();
  // Completions released just above now count as pending. They have to be delivered before the
  // checks, which also cover what the host does with a late answer.
  ASSERT_TRUE(pump_until([] { return fake().fake_wv2_pending() == 0; }));

  if (c.note_prefix == nullptr) {
    EXPECT_TRUE(seen_.notes.empty()) << seen_.notes.front();
    EXPECT_TRUE(host_->shows_page());
    EXPECT_TRUE(journal_has(page_loaded())) << narrow(journal());
  } else {
    ASSERT_EQ(seen_.notes.size(), 1U);
    const std::string& note = seen_.notes.front();
    EXPECT_TRUE(note.starts_with(c.note_prefix)) << note;
    // Compares pointers, not texts.
    const bool about_the_runtime = c.note_prefix == kMissing || c.note_prefix == kTooOld || c.note_prefix == kUnusable;
    // The download address belongs in a note only where installing the runtime would help; other
    // failures must not send the user there.
    EXPECT_EQ(note.find(win32::kRuntimeDownloadUrl) != std::string::npos, about_the_runtime) << note;
    if (!about_the_runtime) {
      // The first letter is left out so that both "Install" and "install" are found.
      EXPECT_EQ(note.find("nstall the WebView2"), std::string::npos) << note;
    }
    if (c.note_code != nullptr) {
      EXPECT_NE(note.find(c.note_code), std::string::npos) << note;
    }
    EXPECT_FALSE(host_->shows_page());
    // The page must not have been started at all, not merely have failed to load.
    EXPECT_FALSE(journal_has(L"Navigate " + wide(kStartUrl))) << narrow(journal());
    // Also one whose answer came only after the note (released above): it would cover the note.
    EXPECT_EQ(view().live, 0) << "a web view is left open behind the note:\n" << narrow(journal());
  }
  if (c.environment_attempts >= 0) {
    EXPECT_EQ(fake().fake_wv2_environment_attempts(), c.environment_attempts) << narrow(journal());
  } else {
    EXPECT_GT(fake().fake_wv2_environment_attempts(), 1) << narrow(journal());
  }
  if (c.registry == Registry::TooOld) {
    // The library of the old runtime does exist, so a null handle shows that the host judged the
    // version without loading it.
    EXPECT_EQ(::GetModuleHandleW(folders->library_of(kOldVersion).c_str()), nullptr) << "an old runtime was loaded";
  }
}

// The last number tells which failures are tried again. E_FAIL is: once gives 2 attempts and the
// page, for good gives several and a note. Access denied, invalid state and abort end at the first
// attempt, as does silence beyond 300 ms. ControllerFailsOnce expects 2 environments, so the host
// starts over from the environment. Expected codes are the HRESULTs in hex: ERROR_INVALID_STATE is
// 5023, or 0x139F, and so 0x8007139F.
INSTANTIATE_TEST_SUITE_P(
    Creation, WebView2HostCreation,
    ::testing::Values(
        CreationCase{"Works", Registry::Runtime, kWorks, kWorks, 0, nullptr, nullptr, 1},
        CreationCase{"NoRuntime", Registry::None, kWorks, kWorks, 0, kMissing, nullptr, 0},
        CreationCase{"RuntimeLibraryMissing", Registry::LibraryMissing, kWorks, kWorks, 0, kUnusable, "x64", 0},
        CreationCase{"RuntimeTooOld", Registry::TooOld, kWorks, kWorks, 0, kTooOld, "109.0.1518.140", 0},
        CreationCase{"PerUserRuntimeOnly", Registry::UserOnly, kWorks, kWorks, 0, kMissing, nullptr, 0},
        CreationCase{"EnvironmentAccessDenied",
                     Registry::Runtime,
                     {S_OK, E_ACCESSDENIED, 0, -1},
                     kWorks,
                     0,
                     kFailed,
                     "0x80070005",
                     1},
        CreationCase{"EnvironmentInvalidState",
                     Registry::Runtime,
                     {S_OK, HRESULT_FROM_WIN32(ERROR_INVALID_STATE), 0, -1},
                     kWorks,
                     0,
                     kFailed,
                     "0x8007139F",
                     1},
        CreationCase{
            "EnvironmentAborted", Registry::Runtime, {S_OK, E_ABORT, 0, -1}, kWorks, 0, kFailed, "0x80004004", 1},
        CreationCase{"EnvironmentCallRefused",
                     Registry::Runtime,
                     {E_ACCESSDENIED, S_OK, 0, -1},
                     kWorks,
                     0,
                     kFailed,
                     "0x80070005",
                     1},
        CreationCase{"EnvironmentFailsOnce", Registry::Runtime, {S_OK, E_FAIL, 0, 1}, kWorks, 0, nullptr, nullptr, 2},
        CreationCase{
            "EnvironmentAlwaysFails", Registry::Runtime, {S_OK, E_FAIL, 0, -1}, kWorks, 0, kFailed, "0x80004005", -1},
        CreationCase{"ControllerFailsOnce", Registry::Runtime, kWorks, {S_OK, E_FAIL, 0, 1}, 0, nullptr, nullptr, 2},
        CreationCase{"ControllerAccessDenied",
                     Registry::Runtime,
                     kWorks,
                     {S_OK, E_ACCESSDENIED, 0, -1},
                     0,
                     kFailed,
                     "0x80070005",
                     1},
        CreationCase{
            "EnvironmentNeverAnswers", Registry::Runtime, {S_OK, S_OK, 1, -1}, kWorks, 300, kFailed, nullptr, 1},
        CreationCase{
            "ControllerNeverAnswers", Registry::Runtime, kWorks, {S_OK, S_OK, 1, -1}, 300, kFailed, nullptr, 1}),
    [](const ::testing::TestParamInfo<CreationCase>& param) { return std::string(param.param.name); });

// ------------------------------------------------------------------------------ late answers

struct LateCase {
  const char* name;
  bool environment;  // the environment's answer is late (else the controller's)
};
// Test names and failures show the case by its name.
void PrintTo(const LateCase& c, std::ostream* out) { *out << c.name; }

class WebView2HostLate : public WebView2HostTest, public ::testing::WithParamInterface<LateCase> {};

TEST_P(WebView2HostLate, AnAnswerAfterTheHostIsGoneDoesNothing) {
  const LateCase& c = GetParam();
  // Held without an end to the attempts, so the answer cannot arrive before the test releases it.
  const FakeWv2Outcome held{S_OK, S_OK, 1, -1};
  if (c.environment) {
    fake().fake_wv2_set_environment_outcome(&held);
  } else {
    fake().fake_wv2_set_controller_outcome(&held);
  }
  register_runtime();
  start();
  // Reached only when the host has asked and the answer is waiting, which is the moment the test
  // needs for destroying the host.
  ASSERT_TRUE(pump_until([] { return fake().fake_wv2_held() == 1; })) << narrow(journal());
  host_.reset();
  // A copy taken after the host is gone, so its own closing steps are not counted as reactions to
  // the late answer.
  const std::wstring before = journal();
  ASSERT_EQ(fake().fake_wv2_release_held(), 1);
  ASSERT_TRUE(pump_until([] { return fake().fake_wv2_pending() == 0; }));
  // The journal only grows without a reset, so cutting off the earlier length leaves just the new
  // lines.
  const std::wstring after = journal().substr(before.size());
  // Closing a web view that came too late is all the host may still do.
  const std::wstring answer =
      c.environment ? L"EnvironmentCompleted 0x00000000\n" : L"ControllerCompleted 0x00000000\n";
  // Compares the complete rest of the journal, so one more call of any other kind fails the test.
  EXPECT_TRUE(after == answer || after == answer + L"Close\n") << "the host acted after it was destroyed:\n"
                                                               << narrow(after);
  // The events still point at this fixture, so a host that lived on would leave its traces here.
  EXPECT_TRUE(seen_.notes.empty());
  EXPECT_TRUE(seen_.messages.empty());
  EXPECT_EQ(seen_.documents, 0);
}

// The two rows cover the two stages at which a host can be waiting when it is destroyed: before it
// has an environment, and between the environment and its web view.
INSTANTIATE_TEST_SUITE_P(Late, WebView2HostLate,
                         ::testing::Values(LateCase{"Environment", true}, LateCase{"Controller", false}),
                         [](const ::testing::TestParamInfo<LateCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace md::test
