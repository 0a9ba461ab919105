// A stand-in for the WebView2 Runtime's library, for the host's tests under Wine (which has no
// WebView2). It is written against the SDK's C interfaces: each object's table starts with a
// stub returning E_NOTIMPL (and noting the slot in the journal) in every slot, and only what
// the host uses is filled in. What it does is chosen and observed through fake_webview2.h.
#define CINTERFACE
#define CONST_VTABLE
#define FAKE_WV2_BUILDING

#include <windows.h>
#include <objbase.h>

// Included after the system headers: with CINTERFACE it declares C structures and tables.
#include <WebView2.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fake_webview2.h"

namespace {

// ------------------------------------------------------------------------------ texts

std::wstring number(long long value) { return std::to_wstring(value); }

// Prints the bit pattern with leading zeros: S_OK reads 0x00000000 and E_INVALIDARG 0x80070057.
// That is ten characters and a terminator, which fit the 16.
std::wstring hex(HRESULT result) {
  wchar_t text[16] = {};
  std::swprintf(text, 16, L"0x%08lX", static_cast<unsigned long>(result));
  return text;
}

// Asks for the size first, then fills a string of that size. The length is passed in, so no
// terminator is counted: a single é gives two bytes. Empty text returns early because the
// conversion call treats a length of 0 as an error.
std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

// The reverse of utf8, with the same measure-then-fill steps and the same early return for empty
// text.
std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// A copy the caller frees with CoTaskMemFree, as the runtime's getters hand out texts.
HRESULT give_text(const std::wstring& text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  // The terminator is part of the copy, so even an empty text gets an allocation and the host
  // receives a readable empty string instead of null.
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
  if (*out == nullptr) return E_OUTOFMEMORY;
  std::memcpy(*out, text.c_str(), bytes);
  return S_OK;
}

// A text the host handed out (CoTaskMemAlloc), taken over.
std::wstring take_text(LPWSTR text) {
  // The copy is made before the memory is freed; null, as a failed getter may leave it, becomes an
  // empty string.
  std::wstring out = text != nullptr ? text : L"";
  ::CoTaskMemFree(text);
  return out;
}

// A JSON string holding `text`.
std::wstring json_string(const std::wstring& text) {
  // The result includes the surrounding quotes, so an empty text becomes two quote characters.
  std::wstring out = L"\"";
  for (const wchar_t c : text) {
    switch (c) {
      case L'"':
        out += L"\\\"";
        break;
      case L'\\':
        out += L"\\\\";
        break;
      case L'\n':
        out += L"\\n";
        break;
      case L'\r':
        out += L"\\r";
        break;
      case L'\t':
        out += L"\\t";
        break;
      default:
        if (c < 0x20) {
          wchar_t escaped[8] = {};
          std::swprintf(escaped, 8, L"\\u%04x", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + L"\"";
}

// "*" matches any run of characters, as in the runtime's request filters.
bool matches(const wchar_t* pattern, const wchar_t* text) {
  // A used-up pattern matches only a used-up text, so a filter without a trailing star has to
  // cover the whole URI.
  if (*pattern == L'\0') return *text == L'\0';
  // The star first tries to stand for nothing, then takes one character and tries again. With
  // "a*c" against "abc", the rest "c" fails on "b", the star takes "b", and "c" then matches.
  if (*pattern == L'*') return matches(pattern + 1, text) || (*text != L'\0' && matches(pattern, text + 1));
  // Letters compare without regard to case, and a question mark stands for itself.
  return *text != L'\0' && ::towlower(*pattern) == ::towlower(*text) && matches(pattern + 1, text + 1);
}

std::wstring scheme_of(const std::wstring& uri) {
  const auto colon = uri.find(L':');
  if (colon == std::wstring::npos) return {};
  std::wstring scheme = uri.substr(0, colon);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](wchar_t c) { return ::towlower(c); });
  return scheme;
}

// ------------------------------------------------------------------------------ references

// A reference to any object behind a C interface (its table starts with IUnknown's three).
template <typename T>
class Ref {
 public:
  Ref() = default;
  // Adds a reference of its own and leaves the caller's alone. Whoever wraps a freshly created
  // object must still release the one it was born with, as start_navigation does.
  explicit Ref(T* ptr) : ptr_(ptr) {
    if (ptr_ != nullptr) unknown()->lpVtbl->AddRef(unknown());
  }
  ~Ref() { reset(); }
  Ref(const Ref& other) : Ref(other.ptr_) {}
  Ref(Ref&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  // Takes its argument by value and swaps, which covers copy, move and self-assignment; the old
  // pointer is released when the parameter goes out of scope.
  Ref& operator=(Ref other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }
  // The member is cleared before Release runs. Release may run the host's destructors, and if they
  // lead back to this Ref they find it empty, so the object is not released twice.
  void reset() {
    T* const dropped = std::exchange(ptr_, nullptr);
    if (dropped != nullptr) dropped->lpVtbl->Release(dropped);
  }
  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

 private:
  IUnknown* unknown() const { return reinterpret_cast<IUnknown*>(ptr_); }
  T* ptr_ = nullptr;
};

// ------------------------------------------------------------------------------ state

struct FakeObject;
class Environment;
class Controller;

// The handler is stored as IUnknown because one list type serves all the events; raise casts it
// back to the event's own interface. Tokens start at 1, so the default 0 belongs to no
// registration.
struct Handler {
  std::int64_t token = 0;
  Ref<IUnknown> handler;
};

// The values index Controller's handlers_ array and Count gives its size, so Count must stay last.
// A new event also needs a name in event_name and a FAKE_EVENT line in view_table.
enum class Event {
  WebMessageReceived,
  NavigationStarting,
  FrameNavigationStarting,
  NewWindowRequested,
  WebResourceRequested,
  ProcessFailed,
  NavigationCompleted,
  Count
};

const wchar_t* event_name(Event event) {
  switch (event) {
    case Event::WebMessageReceived:
      return L"WebMessageReceived";
    case Event::NavigationStarting:
      return L"NavigationStarting";
    case Event::FrameNavigationStarting:
      return L"FrameNavigationStarting";
    case Event::NewWindowRequested:
      return L"NewWindowRequested";
    case Event::WebResourceRequested:
      return L"WebResourceRequested";
    case Event::ProcessFailed:
      return L"ProcessFailed";
    case Event::NavigationCompleted:
      return L"NavigationCompleted";
    case Event::Count:
      break;
  }
  // Reached for Count, or for a value that is no event.
  return L"?";
}

using Task = std::function<void()>;

// A status of 0 means that the host gave no answer; load and the journal rely on that default.
struct RecordedResponse {
  int status = 0;
  std::wstring reason;
  std::wstring headers;
  std::vector<unsigned char> body;
};

// Holds what the tests choose and what they read back. fake_wv2_reset assigns a fresh State, so a
// new field returns to its default there unless it is saved explicitly. There is no lock: the host
// and the tests have to use the thread whose message loop runs the tasks.
struct State {
  std::vector<std::wstring> journal;
  FakeWv2Outcome environment_outcome{S_OK, S_OK, 0, 0};
  FakeWv2Outcome controller_outcome{S_OK, S_OK, 0, 0};
  // Counts calls since the last reset that got past the argument checks, failed ones included;
  // compared with the attempts of the chosen outcome.
  int environment_attempts = 0;
  int controller_attempts = 0;
  std::wstring user_data_folder;
  std::wstring target_version;
  std::wstring schemes;
  // Lower case and without a colon, for the lookup in load; schemes above is the readable form for
  // the tests.
  std::vector<std::wstring> scheme_names;
  std::vector<std::wstring> scripts;
  int next_script = 0;
  // Shared by all the events, so no two registrations between resets have the same token.
  std::int64_t next_token = 1;
  std::uint64_t next_navigation = 1;
  // Work for the next turn of the message loop, run from the front in the order it was added.
  std::deque<Task> tasks;
  // Completions kept back by an outcome with held set; they stay here until fake_wv2_release_held
  // or a reset.
  std::vector<Task> held;
  // The id of the armed timer, or 0 when none is armed.
  UINT_PTR timer = 0;
  // The latest controller the host got (one reference of the runtime's own, as the real one
  // keeps its web view until it is closed).
  Controller* controller = nullptr;
  // Texts handed out by the control functions.
  std::wstring journal_text;
  // Backs the uri pointer in FakeWv2View, so that pointer holds until the next fake_wv2_view or
  // reset.
  std::wstring view_uri;
  // Backs the pointers in the result of fake_wv2_request, which hold until its next request or a
  // reset.
  RecordedResponse last_response;
  // Driven from outside (MORROWDESK_FAKE_WEBVIEW2_DIR).
  bool outside_checked = false;
  // Empty when the process is not driven from outside; outside_append and load then leave the
  // files alone.
  std::wstring outside_dir;
  bool outside_messages_sent = false;
};

// Never destroyed: at the end of the process the host's objects may be gone already.
State& state() {
  static State* const instance = new State;
  return *instance;
}

void outside_append(const std::wstring& line) {
  State& s = state();
  // The environment is read once, at the first journal line, and the answer is kept even when the
  // variable is unset. Setting the variable later has no effect.
  if (!s.outside_checked) {
    s.outside_checked = true;
    wchar_t dir[MAX_PATH] = {};
    const DWORD length = ::GetEnvironmentVariableW(L"MORROWDESK_FAKE_WEBVIEW2_DIR", dir, MAX_PATH);
    // A value too long for the buffer reports the size it would need, which is larger than
    // MAX_PATH, and counts as unset just like a length of 0.
    if (length > 0 && length < MAX_PATH) s.outside_dir = dir;
  }
  if (s.outside_dir.empty()) return;
  // Opening and closing the file for each line flushes it, so another process can follow the
  // journal while the host runs. Append mode adds to what is already there, and binary mode keeps
  // the line end a single \n.
  std::ofstream file(std::filesystem::path(s.outside_dir) / L"journal.txt", std::ios::binary | std::ios::app);
  file << utf8(line) << "\n";
}

// The journal in memory serves the tests in this process, the file a driver outside it. Callers
// note a call before checking it, so rejected calls show up too.
void note(const std::wstring& line) {
  state().journal.push_back(line);
  outside_append(line);
}

// ------------------------------------------------------------------------------ the message loop

void CALLBACK run_tasks(HWND, UINT, UINT_PTR timer, DWORD);

// Keeps one timer armed while tasks wait. Without a window, the timer message goes to the queue of
// the calling thread, so tasks run when that thread's loop dispatches it. If SetTimer fails, timer
// stays 0 and the next later tries again.
void arm_timer() {
  State& s = state();
  if (s.timer == 0 && !s.tasks.empty()) s.timer = ::SetTimer(nullptr, 0, 0, &run_tasks);
}

// Runs the tasks that were waiting when the timer fired; later ones wait for the next turn of
// the loop.
void CALLBACK run_tasks(HWND, UINT, UINT_PTR timer, DWORD) {
  State& s = state();
  ::KillTimer(nullptr, timer);
  // Cleared before the tasks run, so a task that queues more work can arm a new timer, which also
  // serves a message loop running inside a task. The comparison spares a newer timer when an older
  // one's message arrives late.
  if (timer == s.timer) s.timer = 0;
  // The count is fixed at the start: with two tasks waiting and the first adding a third, the loop
  // runs two and leaves the third. The second condition covers a task that resets the state or
  // runs a nested loop and so empties the queue early.
  for (std::size_t n = s.tasks.size(); n > 0 && !s.tasks.empty(); --n) {
    // Moved out and popped before it runs, because the task itself may change the queue.
    Task task = std::move(s.tasks.front());
    s.tasks.pop_front();
    task();
  }
  // Arms a timer for whatever was added meanwhile; does nothing when a task already did so or the
  // queue is empty.
  arm_timer();
}

// Queues work without running it, so the host sees its call return before the callback arrives.
void later(Task task) {
  state().tasks.push_back(std::move(task));
  arm_timer();
}

// Held completions wait for the test's word, which lets a test act between a call and its
// completion, for example by closing the host's window. The others go to the loop's next turn.
void complete(bool held, Task task) {
  if (held) {
    state().held.push_back(std::move(task));
  } else {
    later(std::move(task));
  }
}

// ------------------------------------------------------------------------------ tables

// Every slot of a table starts as a stub of its own that notes which slot the host called.
template <typename Table>
struct TableName;
// Turns the interface's name into a wide string for the journal. TableName is otherwise only
// declared, so building stubs for a table without an entry here fails to compile.
#define FAKE_TABLE_NAME(interface_name)                          \
  template <>                                                    \
  struct TableName<interface_name##Vtbl> {                       \
    static constexpr const wchar_t* value = L"" #interface_name; \
  };
FAKE_TABLE_NAME(ICoreWebView2Environment)
FAKE_TABLE_NAME(ICoreWebView2Controller2)
FAKE_TABLE_NAME(ICoreWebView2)
FAKE_TABLE_NAME(ICoreWebView2Settings3)
FAKE_TABLE_NAME(ICoreWebView2WebMessageReceivedEventArgs)
FAKE_TABLE_NAME(ICoreWebView2NavigationStartingEventArgs)
FAKE_TABLE_NAME(ICoreWebView2NewWindowRequestedEventArgs)
FAKE_TABLE_NAME(ICoreWebView2WebResourceRequestedEventArgs)
FAKE_TABLE_NAME(ICoreWebView2WebResourceRequest)
FAKE_TABLE_NAME(ICoreWebView2WebResourceResponse)
FAKE_TABLE_NAME(ICoreWebView2ProcessFailedEventArgs)
FAKE_TABLE_NAME(ICoreWebView2NavigationCompletedEventArgs)
#undef FAKE_TABLE_NAME

using Slot = HRESULT(STDMETHODCALLTYPE*)();

// Called with the slot's own arguments, which it ignores: in the x64 calling convention the
// caller owns its arguments, so one signature serves every slot.
template <typename Table, std::size_t Index>
HRESULT STDMETHODCALLTYPE unimplemented() {
  // Slots count from 0, with IUnknown's three as 0 to 2, so slot 3 is the first method an
  // interface derived straight from IUnknown adds. That number leads to the method missing from a
  // table.
  note(std::wstring(L"E_NOTIMPL ") + TableName<Table>::value + L" slot " + number(static_cast<long long>(Index)));
  return E_NOTIMPL;
}

// The index pack makes a separate stub function for each slot, which is how a stub knows its own
// number.
template <typename Table, std::size_t... Index>
Table stub_table(std::index_sequence<Index...>) {
  const Slot slots[] = {&unimplemented<Table, Index>...};
  static_assert(sizeof(slots) == sizeof(Table));
  Table table;
  // The stubs share one signature while the table's fields each have their own, so the pointers
  // are copied as bytes instead of being cast field by field. The assertion above ensures that the
  // sizes agree.
  std::memcpy(&table, slots, sizeof(table));
  return table;
}

template <typename Table>
Table stub_table() {
  // A table is nothing but function pointers, so its size gives the number of slots: 80 bytes on
  // x64 are 10 slots.
  static_assert(sizeof(Table) % sizeof(Slot) == 0);
  return stub_table<Table>(std::make_index_sequence<sizeof(Table) / sizeof(Slot)>{});
}

// ------------------------------------------------------------------------------ objects

// One object of the runtime: a reference count and the interfaces it answers. Each interface
// is a Face: the C structure (its table pointer) followed by the object it belongs to.
struct FakeObject {
  // Virtual because release deletes through this base class, and the derived parts own strings and
  // references.
  virtual ~FakeObject() = default;
  ULONG add_ref() { return ++references; }
  ULONG release() {
    // The count is read into a local first, since the member is gone after delete this.
    const ULONG left = --references;
    if (left == 0) delete this;
    return left;
  }
  HRESULT query(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    for (const auto& [id, face] : faces) {
      // IUnknown matches at the first entry, so all interfaces of an object report the same
      // identity pointer, as COM requires. The order of faces therefore matters: for a Controller
      // it is the controller interface, even when asked through the web view.
      if (IsEqualIID(iid, id) || IsEqualIID(iid, IID_IUnknown)) {
        *out = face;
        add_ref();
        return S_OK;
      }
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Born with one reference, which belongs to the code that called new. A plain integer is enough
  // as long as everything runs on the one thread.
  ULONG references = 1;
  // The pointers lead into the object itself, so an object must not be copied or moved once its
  // constructor has filled this.
  std::vector<std::pair<IID, void*>> faces;
};

template <typename Interface>
struct Face {
  // Must stay the first member: self turns a pointer to it back into a pointer to the whole Face.
  Interface com;
  FakeObject* owner;
};

// Goes from the interface pointer to the Face around it and on to the owner. Nothing checks Object
// at run time; it is right because each table is installed only in faces of its own class.
template <typename Object, typename Interface>
Object* self(Interface* com) {
  return static_cast<Object*>(reinterpret_cast<Face<Interface>*>(com)->owner);
}

// Fills in IUnknown's slots of a table for an object of any kind.
template <typename Table, typename Interface>
void unknown_slots(Table& table) {
  // Lambdas without captures convert to the plain function pointers a table holds. What a method
  // needs comes from its com argument, through self.
  table.QueryInterface = [](Interface* com, REFIID iid, void** out) -> HRESULT {
    return self<FakeObject>(com)->query(iid, out);
  };
  table.AddRef = [](Interface* com) -> ULONG { return self<FakeObject>(com)->add_ref(); };
  table.Release = [](Interface* com) -> ULONG { return self<FakeObject>(com)->release(); };
}

// ------------------------------------------------------------------------------ event arguments

class WebMessageArgs final : public FakeObject {
 public:
  // Like the other argument objects, it starts with one reference that its creator releases after
  // raising the event. A handler that took its own reference can go on reading it.
  WebMessageArgs(std::wstring source, std::wstring message, bool is_text)
      : source_(std::move(source)), message_(std::move(message)), is_text_(is_text) {
    faces.emplace_back(IID_ICoreWebView2WebMessageReceivedEventArgs, &face_.com);
  }
  ICoreWebView2WebMessageReceivedEventArgs* com() { return &face_.com; }

 private:
  static const ICoreWebView2WebMessageReceivedEventArgsVtbl* table() {
    // Built on first use and shared by all objects of the class; the other tables follow the same
    // pattern. Slots not replaced here keep their noting stubs.
    static const ICoreWebView2WebMessageReceivedEventArgsVtbl built = [] {
      auto t = stub_table<ICoreWebView2WebMessageReceivedEventArgsVtbl>();
      unknown_slots<decltype(t), ICoreWebView2WebMessageReceivedEventArgs>(t);
      t.get_Source = [](ICoreWebView2WebMessageReceivedEventArgs* com, LPWSTR* out) -> HRESULT {
        return give_text(self<WebMessageArgs>(com)->source_, out);
      };
      t.get_WebMessageAsJson = [](ICoreWebView2WebMessageReceivedEventArgs* com, LPWSTR* out) -> HRESULT {
        auto* me = self<WebMessageArgs>(com);
        // A text message becomes a quoted JSON string, while a message posted as JSON goes out
        // unchanged: the text a"b reads "a\"b" here.
        return give_text(me->is_text_ ? json_string(me->message_) : me->message_, out);
      };
      t.TryGetWebMessageAsString = [](ICoreWebView2WebMessageReceivedEventArgs* com, LPWSTR* out) -> HRESULT {
        auto* me = self<WebMessageArgs>(com);
        if (out == nullptr) return E_POINTER;
        // A message posted as JSON is refused as a string, with the output set to null so the host
        // has nothing to free.
        if (!me->is_text_) {
          *out = nullptr;
          return E_INVALIDARG;
        }
        return give_text(me->message_, out);
      };
      return t;
    }();
    return &built;
  }
  // The inner braces set the structure's table pointer, and this becomes the owner that self
  // finds. The face is ready before the constructor body registers it.
  Face<ICoreWebView2WebMessageReceivedEventArgs> face_{{table()}, this};
  std::wstring source_;
  std::wstring message_;
  bool is_text_;
};

class NavigationStartingArgs final : public FakeObject {
 public:
  NavigationStartingArgs(std::wstring uri, bool user, bool redirected, std::uint64_t id)
      : uri_(std::move(uri)), user_(user), redirected_(redirected), id_(id) {
    faces.emplace_back(IID_ICoreWebView2NavigationStartingEventArgs, &face_.com);
  }
  ICoreWebView2NavigationStartingEventArgs* com() { return &face_.com; }
  // Read by the code that raised the event, once all handlers have run.
  [[nodiscard]] bool cancelled() const { return cancel_; }

 private:
  static const ICoreWebView2NavigationStartingEventArgsVtbl* table() {
    static const ICoreWebView2NavigationStartingEventArgsVtbl built = [] {
      auto t = stub_table<ICoreWebView2NavigationStartingEventArgsVtbl>();
      unknown_slots<decltype(t), ICoreWebView2NavigationStartingEventArgs>(t);
      t.get_Uri = [](ICoreWebView2NavigationStartingEventArgs* com, LPWSTR* out) -> HRESULT {
        return give_text(self<NavigationStartingArgs>(com)->uri_, out);
      };
      t.get_IsUserInitiated = [](ICoreWebView2NavigationStartingEventArgs* com, BOOL* out) -> HRESULT {
        if (out == nullptr) return E_POINTER;
        *out = self<NavigationStartingArgs>(com)->user_ ? TRUE : FALSE;
        return S_OK;
      };
      t.get_IsRedirected = [](ICoreWebView2NavigationStartingEventArgs* com, BOOL* out) -> HRESULT {
        if (out == nullptr) return E_POINTER;
        *out = self<NavigationStartingArgs>(com)->redirected_ ? TRUE : FALSE;
        return S_OK;
      };
      t.get_Cancel = [](ICoreWebView2NavigationStartingEventArgs* com, BOOL* out) -> HRESULT {
        if (out == nullptr) return E_POINTER;
        *out = self<NavigationStartingArgs>(com)->cancel_ ? TRUE : FALSE;
        return S_OK;
      };
      t.put_Cancel = [](ICoreWebView2NavigationStartingEventArgs* com, BOOL cancel) -> HRESULT {
        // All handlers of one event share this object, so the last one to write decides, and a
        // later handler can undo a cancel.
        self<NavigationStartingArgs>(com)->cancel_ = cancel != FALSE;
        return S_OK;
      };
      t.get_NavigationId = [](ICoreWebView2NavigationStartingEventArgs* com, UINT64* out) -> HRESULT {
        if (out == nullptr) return E_POINTER;
        *out = self<NavigationStartingArgs>(com)->id_;
        return S_OK;
      };
      return t;
    }();
    return &built;
  }
  Face<ICoreWebView2NavigationStartingEventArgs> face_{{table()}, this};
  std::wstring uri_;
  bool user_;
  bool redirected_;
  // The same number comes back in the matching NavigationCompletedArgs, so the host can pair start
  // and end.
  std::uint64_t id_;
  bool cancel_ = false;
};

class NewWindowArgs final : public FakeObject {
 public:
  NewWindowArgs(std::wstring uri, bool user) : uri_(std::move(uri)), user_(user) {
    faces.emplace_back(IID_ICoreWebView2NewWindowRequestedEventArgs, &face_.com);
  }
  ICoreWebView2NewWindowRequestedEventArgs* com() { return &face_.com; }
  [[nodiscard]] bool handled() const { return handled_; }

 private:
  static const ICoreWebView2NewWindowRequestedEventArgsVtbl* table() {
    static const ICoreWebView2NewWindowRequestedEventArgsVtbl built = [] {
      auto t = stub_table<ICoreWebView2NewWindowRequestedEventArgsVtbl>();
      unknown_slots<decltype(t), ICoreWebView2NewWindowRequestedEventArgs>(t);
      t.get_Uri = [](ICoreWebView2NewWindowRequestedEventArgs* com, LPWSTR* out) -> HRESULT {
        return give_text(self<NewWindowArgs>(com)->uri_, out);
      };
      t.get_IsUserInitiated = [](ICoreWebView2NewWindowRequestedEventArgs* com, BOOL* out) -> HRESULT {
        if (out == nullptr) return E_POINTER;
        *out = self<NewWindowArgs>(com)->user_ ? TRUE : FALSE;
        return S_OK;
      };
      t.put_Handled = [](ICoreWebView2NewWindowRequestedEventArgs* com, BOOL handled) -> HRESULT {
        // Only recorded: fake_wv2_new_window reports it to the test, and no window is opened
        // either way.
        self<NewWindowArgs>(com)->handled_ = handled != FALSE;
        return S_OK;
      };
      t.get_Handled = [](ICoreWebView2NewWindowRequestedEventArgs* com, BOOL* out) -> HRESULT {
        if (out == nullptr) return E_POINTER;
        *out = self<NewWindowArgs>(com)->handled_ ? TRUE : FALSE;
        return S_OK;
      };
      return t;
    }();
    return &built;
  }
  Face<ICoreWebView2NewWindowRequestedEventArgs> face_{{table()}, this};
  std::wstring uri_;
  bool user_;
  bool handled_ = false;
};

// A separate object, so the host can keep the request after the event's arguments are gone.
class Request final : public FakeObject {
 public:
  Request(std::wstring uri, std::wstring method) : uri_(std::move(uri)), method_(std::move(method)) {
    faces.emplace_back(IID_ICoreWebView2WebResourceRequest, &face_.com);
  }
  ICoreWebView2WebResourceRequest* com() { return &face_.com; }

 private:
  static const ICoreWebView2WebResourceRequestVtbl* table() {
    static const ICoreWebView2WebResourceRequestVtbl built = [] {
      auto t = stub_table<ICoreWebView2WebResourceRequestVtbl>();
      unknown_slots<decltype(t), ICoreWebView2WebResourceRequest>(t);
      t.get_Uri = [](ICoreWebView2WebResourceRequest* com, LPWSTR* out) -> HRESULT {
        return give_text(self<Request>(com)->uri_, out);
      };
      t.get_Method = [](ICoreWebView2WebResourceRequest* com, LPWSTR* out) -> HRESULT {
        return give_text(self<Request>(com)->method_, out);
      };
      return t;
    }();
    return &built;
  }
  Face<ICoreWebView2WebResourceRequest> face_{{table()}, this};
  std::wstring uri_;
  std::wstring method_;
};

// Holds what the host passed to CreateWebResourceResponse. Status and reason can be read through
// the interface; headers and body reach the tests through recorded, and their slots in the table
// stay stubs.
class Response final : public FakeObject {
 public:
  explicit Response(RecordedResponse recorded) : recorded_(std::move(recorded)) {
    faces.emplace_back(IID_ICoreWebView2WebResourceResponse, &face_.com);
  }
  ICoreWebView2WebResourceResponse* com() { return &face_.com; }
  [[nodiscard]] const RecordedResponse& recorded() const { return recorded_; }

  // The response behind an interface pointer, when it is one of ours.
  static Response* of(ICoreWebView2WebResourceResponse* com) {
    // Recognised by the address of the table, which this class alone installs. Casting a foreign
    // object with self would read memory that is not a Face.
    if (com == nullptr || com->lpVtbl != table()) return nullptr;
    return self<Response>(com);
  }

 private:
  static const ICoreWebView2WebResourceResponseVtbl* table() {
    static const ICoreWebView2WebResourceResponseVtbl built = [] {
      auto t = stub_table<ICoreWebView2WebResourceResponseVtbl>();
      unknown_slots<decltype(t), ICoreWebView2WebResourceResponse>(t);
      t.get_StatusCode = [](ICoreWebView2WebResourceResponse* com, int* out) -> HRESULT {
        if (out == nullptr) return E_POINTER;
        *out = self<Response>(com)->recorded_.status;
        return S_OK;
      };
      t.get_ReasonPhrase = [](ICoreWebView2WebResourceResponse* com, LPWSTR* out) -> HRESULT {
        return give_text(self<Response>(com)->recorded_.reason, out);
      };
      return t;
    }();
    return &built;
  }
  Face<ICoreWebView2WebResourceResponse> face_{{table()}, this};
  RecordedResponse recorded_;
};

class ResourceRequestedArgs final : public FakeObject {
 public:
  // The new Request starts with one reference, which this object owns and gives back in its
  // destructor.
  ResourceRequestedArgs(std::wstring uri, std::wstring method, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
      : request_(new Request(std::move(uri), std::move(method))), context_(context) {
    faces.emplace_back(IID_ICoreWebView2WebResourceRequestedEventArgs, &face_.com);
  }
  ~ResourceRequestedArgs() override { request_->release(); }
  // A copy would release request_ a second time, and its face would still name the original as
  // owner.
  ResourceRequestedArgs(const ResourceRequestedArgs&) = delete;
  ResourceRequestedArgs& operator=(const ResourceRequestedArgs&) = delete;
  ICoreWebView2WebResourceRequestedEventArgs* com() { return &face_.com; }
  // What the host answered; status 0 when it set nothing (or something not made by us).
  [[nodiscard]] RecordedResponse answer() const {
    // The result is a copy, so it remains valid after these arguments and the response are
    // released.
    const Response* response = Response::of(response_.get());
    return response != nullptr ? response->recorded() : RecordedResponse{};
  }

 private:
  static const ICoreWebView2WebResourceRequestedEventArgsVtbl* table() {
    static const ICoreWebView2WebResourceRequestedEventArgsVtbl built = [] {
      auto t = stub_table<ICoreWebView2WebResourceRequestedEventArgsVtbl>();
      unknown_slots<decltype(t), ICoreWebView2WebResourceRequestedEventArgs>(t);
      t.get_Request = [](ICoreWebView2WebResourceRequestedEventArgs* com,
                         ICoreWebView2WebResourceRequest** out) -> HRESULT {
        if (out == nullptr) return E_POINTER;
        auto* request = self<ResourceRequestedArgs>(com)->request_;
        // The caller gets a reference of its own, as with any COM getter, and must release it.
        request->add_ref();
        *out = request->com();
        return S_OK;
      };
      t.put_Response = [](ICoreWebView2WebResourceRequestedEventArgs* com,
                          ICoreWebView2WebResourceResponse* response) -> HRESULT {
        // The Ref holds the response, so the host may drop its own reference right after this
        // call. A second call replaces the first answer, and null takes it back.
        self<ResourceRequestedArgs>(com)->response_ = Ref<ICoreWebView2WebResourceResponse>(response);
        return S_OK;
      };
      t.get_Response = [](ICoreWebView2WebResourceRequestedEventArgs* com,
                          ICoreWebView2WebResourceResponse** out) -> HRESULT {
        if (out == nullptr) return E_POINTER;
        auto& response = self<ResourceRequestedArgs>(com)->response_;
        *out = response.get();
        // A null result is still S_OK; it means that no handler has set a response yet.
        if (*out != nullptr) (*out)->lpVtbl->AddRef(*out);
        return S_OK;
      };
      t.get_ResourceContext = [](ICoreWebView2WebResourceRequestedEventArgs* com,
                                 COREWEBVIEW2_WEB_RESOURCE_CONTEXT* out) -> HRESULT {
        if (out == nullptr) return E_POINTER;
        *out = self<ResourceRequestedArgs>(com)->context_;
        return S_OK;
      };
      return t;
    }();
    return &built;
  }
  Face<ICoreWebView2WebResourceRequestedEventArgs> face_{{table()}, this};
  Request* request_;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
  Ref<ICoreWebView2WebResourceResponse> response_;
};

// Carries the kind and nothing else; the change of state that goes with it happens in
// fake_wv2_fail_process.
class ProcessFailedArgs final : public FakeObject {
 public:
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {
    faces.emplace_back(IID_ICoreWebView2ProcessFailedEventArgs, &face_.com);
  }
  ICoreWebView2ProcessFailedEventArgs* com() { return &face_.com; }

 private:
  static const ICoreWebView2ProcessFailedEventArgsVtbl* table() {
    static const ICoreWebView2ProcessFailedEventArgsVtbl built = [] {
      auto t = stub_table<ICoreWebView2ProcessFailedEventArgsVtbl>();
      unknown_slots<decltype(t), ICoreWebView2ProcessFailedEventArgs>(t);
      t.get_ProcessFailedKind = [](ICoreWebView2ProcessFailedEventArgs* com,
                                   COREWEBVIEW2_PROCESS_FAILED_KIND* out) -> HRESULT {
        if (out == nullptr) return E_POINTER;
        *out = self<ProcessFailedArgs>(com)->kind_;
        return S_OK;
      };
      return t;
    }();
    return &built;
  }
  Face<ICoreWebView2ProcessFailedEventArgs> face_{{table()}, this};
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

// Sent for failed and cancelled navigations as well; success and status are set by the code that
// ends the navigation.
class NavigationCompletedArgs final : public FakeObject {
 public:
  NavigationCompletedArgs(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status, std::uint64_t id)
      : success_(success), status_(status), id_(id) {
    faces.emplace_back(IID_ICoreWebView2NavigationCompletedEventArgs, &face_.com);
  }
  ICoreWebView2NavigationCompletedEventArgs* com() { return &face_.com; }

 private:
  static const ICoreWebView2NavigationCompletedEventArgsVtbl* table() {
    static const ICoreWebView2NavigationCompletedEventArgsVtbl built = [] {
      auto t = stub_table<ICoreWebView2NavigationCompletedEventArgsVtbl>();
      unknown_slots<decltype(t), ICoreWebView2NavigationCompletedEventArgs>(t);
      t.get_IsSuccess = [](ICoreWebView2NavigationCompletedEventArgs* com, BOOL* out) -> HRESULT {
        if (out == nullptr) return E_POINTER;
        *out = self<NavigationCompletedArgs>(com)->success_ ? TRUE : FALSE;
        return S_OK;
      };
      t.get_WebErrorStatus = [](ICoreWebView2NavigationCompletedEventArgs* com,
                                COREWEBVIEW2_WEB_ERROR_STATUS* out) -> HRESULT {
        if (out == nullptr) return E_POINTER;
        *out = self<NavigationCompletedArgs>(com)->status_;
        return S_OK;
      };
      t.get_NavigationId = [](ICoreWebView2NavigationCompletedEventArgs* com, UINT64* out) -> HRESULT {
        if (out == nullptr) return E_POINTER;
        *out = self<NavigationCompletedArgs>(com)->id_;
        return S_OK;
      };
      return t;
    }();
    return &built;
  }
  Face<ICoreWebView2NavigationCompletedEventArgs> face_{{table()}, this};
  bool success_;
  COREWEBVIEW2_WEB_ERROR_STATUS status_;
  std::uint64_t id_;
};

// ------------------------------------------------------------------------------ the web view

// Calls on a web view that is closed, or whose browser process is gone, fail as the real
// runtime's do.
constexpr HRESULT kClosed = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
// 1722 is 0x6BA, so the host sees 0x800706BA. usable tests for closed first, so a view that is
// both closed and gone reports kClosed.
constexpr HRESULT kGone = HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);

// One face answers three IIDs. The Settings3 table begins with the slots of Settings2, which
// begins with those of Settings, so the same pointer is valid for each of them.
class Settings final : public FakeObject {
 public:
  Settings() {
    faces.emplace_back(IID_ICoreWebView2Settings, &face_.com);
    faces.emplace_back(IID_ICoreWebView2Settings2, &face_.com);
    faces.emplace_back(IID_ICoreWebView2Settings3, &face_.com);
  }
  ICoreWebView2Settings* com() { return reinterpret_cast<ICoreWebView2Settings*>(&face_.com); }

  // All settings start switched on, so a test that reads 0 knows the host turned that one off.
  // They are ints so that fake_wv2_view can copy them straight into its C structure.
  int dev_tools = 1;
  int context_menus = 1;
  int status_bar = 1;
  int zoom_control = 1;
  int web_messages = 1;
  int script_dialogs = 1;
  int accelerator_keys = 1;

 private:
  static const ICoreWebView2Settings3Vtbl* table() {
    static const ICoreWebView2Settings3Vtbl built = [] {
      auto t = stub_table<ICoreWebView2Settings3Vtbl>();
      unknown_slots<decltype(t), ICoreWebView2Settings3>(t);
// Makes the setter and getter for one setting. Any non-zero BOOL is stored and noted as 1, so the
// journal reads, for example, "put_IsZoomControlEnabled 0".
#define FAKE_SETTING(name, member)                                         \
  t.put_##name = [](ICoreWebView2Settings3* com, BOOL value) -> HRESULT {  \
    note(L"put_" #name L" " + number(value != FALSE ? 1 : 0));             \
    self<Settings>(com)->member = value != FALSE ? 1 : 0;                  \
    return S_OK;                                                           \
  };                                                                       \
  t.get_##name = [](ICoreWebView2Settings3* com, BOOL* value) -> HRESULT { \
    if (value == nullptr) return E_POINTER;                                \
    *value = self<Settings>(com)->member != 0 ? TRUE : FALSE;              \
    return S_OK;                                                           \
  };
      FAKE_SETTING(AreDevToolsEnabled, dev_tools)
      FAKE_SETTING(AreDefaultContextMenusEnabled, context_menus)
      FAKE_SETTING(IsStatusBarEnabled, status_bar)
      FAKE_SETTING(IsZoomControlEnabled, zoom_control)
      FAKE_SETTING(IsWebMessageEnabled, web_messages)
      FAKE_SETTING(AreDefaultScriptDialogsEnabled, script_dialogs)
      FAKE_SETTING(AreBrowserAcceleratorKeysEnabled, accelerator_keys)
#undef FAKE_SETTING
      return t;
    }();
    return &built;
  }
  Face<ICoreWebView2Settings3> face_{{table()}, this};
};

// Controller and web view in one object with one reference count, so a reference to either
// interface keeps both alive. The two faces differ in their tables and share their owner.
class Controller final : public FakeObject {
 public:
  Controller(Environment* environment, HWND parent);
  ~Controller() override;
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  ICoreWebView2Controller* controller_com() { return reinterpret_cast<ICoreWebView2Controller*>(&controller_.com); }
  ICoreWebView2* view_com() { return &view_.com; }

  // Asked again whenever queued work runs, because the host may have closed the view since the
  // work was queued.
  [[nodiscard]] bool live() const { return !closed_ && !gone_; }
  [[nodiscard]] HRESULT usable() const { return closed_ ? kClosed : gone_ ? kGone : S_OK; }

  // Releases what the host gave it: called on Close, on reset and when the browser process
  // is gone.
  void drop_handlers() {
    for (auto& list : handlers_) {
      std::vector<Handler> dropped;
      // The list is emptied before the handlers are released. Releasing one can run host code that
      // comes back to this controller, and it then finds an empty list.
      dropped.swap(list);
    }
  }
  void close() {
    // Set before the handlers go, so calls the host makes while they are released already fail
    // with kClosed.
    closed_ = true;
    drop_handlers();
  }
  // Sets the mark and leaves the handlers in place, so ProcessFailed can still be raised to them.
  void gone() { gone_ = true; }

  // Raises an event to each of its handlers (in the order they were added).
  template <typename HandlerInterface, typename Args>
  int raise(Event event, Args* args, bool even_gone = false) {
    // -1 means the event was not raised at all, unlike 0, which means that nobody was listening.
    // even_gone lets ProcessFailed through after the browser process has gone, but nothing gets
    // past a closed view.
    if (closed_ || (gone_ && !even_gone)) return -1;
    // Works on a copy because a handler may add or remove handlers or close the view. The copy
    // holds references, so a handler removed during the event stays alive and still gets this one
    // event.
    std::vector<Handler> copy = handlers_[static_cast<std::size_t>(event)];
    for (auto& handler : copy) {
      // HandlerInterface has to be the type that the event's FAKE_EVENT line names; the compiler
      // cannot check the cast.
      auto* typed = reinterpret_cast<HandlerInterface*>(handler.handler.get());
      // The handler's result is ignored, so a failing handler does not keep the event from the
      // next one.
      typed->lpVtbl->Invoke(typed, view_com(), args);
    }
    return static_cast<int>(copy.size());
  }

  // A navigation of the top document, from its start to its end.
  void start_navigation(const std::wstring& uri, bool user, bool redirected);
  void load(const std::wstring& uri, std::uint64_t id);
  RecordedResponse request(const std::wstring& uri, const std::wstring& method,
                           COREWEBVIEW2_WEB_RESOURCE_CONTEXT context, bool* filtered_out);

  // Owned through its first reference. The host may hold another and so keep the settings after
  // the controller is gone.
  Settings* settings = new Settings;
  Environment* environment;
  HWND parent;
  BOOL visible = TRUE;
  RECT bounds{};
  // Tells a colour the host set from the zeroed default, which could be a chosen value too.
  bool background_set = false;
  COREWEBVIEW2_COLOR background{};
  int parent_moved = 0;
  int focus_moves = 0;
  // The target of the last load, set before its outcome is known. get_Source returns it and Reload
  // uses it; a cancelled navigation leaves it alone.
  std::wstring uri;

 private:
  HRESULT add_handler(Event event, IUnknown* handler, EventRegistrationToken* token) {
    note(std::wstring(L"add_") + event_name(event));
    // A closed or gone view is reported before null arguments, so the host gets the state error
    // even when both apply.
    if (HRESULT usable_now = usable(); FAILED(usable_now)) return usable_now;
    if (handler == nullptr || token == nullptr) return E_POINTER;
    // Written before the handler is stored; both hold the same value, which remove_handler later
    // looks for.
    token->value = state().next_token++;
    handlers_[static_cast<std::size_t>(event)].push_back({token->value, Ref<IUnknown>(handler)});
    return S_OK;
  }
  HRESULT remove_handler(Event event, EventRegistrationToken token) {
    note(std::wstring(L"remove_") + event_name(event));
    auto& list = handlers_[static_cast<std::size_t>(event)];
    // A token that is not in the list removes nothing and still gives S_OK, so removing after
    // Close, when the lists are already empty, does no harm.
    std::erase_if(list, [&](const Handler& h) { return h.token == token.value; });
    return S_OK;
  }

  struct Filter {
    std::wstring pattern;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
  };

  static const ICoreWebView2Controller2Vtbl* controller_table();
  static const ICoreWebView2Vtbl* view_table();

  Face<ICoreWebView2Controller2> controller_{{controller_table()}, this};
  Face<ICoreWebView2> view_{{view_table()}, this};
  // One list for each event, indexed by the Event value.
  std::vector<Handler> handlers_[static_cast<std::size_t>(Event::Count)];
  std::vector<Filter> filters_;
  bool closed_ = false;
  bool gone_ = false;
};

class Environment final : public FakeObject {
 public:
  Environment() { faces.emplace_back(IID_ICoreWebView2Environment, &face_.com); }
  ICoreWebView2Environment* com() { return &face_.com; }
  // Set when the test ends the browser process. This environment then refuses new controllers for
  // good, and the host has to create another one.
  bool gone = false;

 private:
  // Can fail in two places: at once through the returned call_result, or later through the result
  // given to the handler. A test picks either in the controller outcome.
  HRESULT create_controller(HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) {
    State& s = state();
    note(L"CreateCoreWebView2Controller");
    if (gone) return kGone;
    if (done == nullptr) return E_POINTER;
    if (parent == nullptr || !::IsWindow(parent)) return E_INVALIDARG;
    // Calls rejected by the checks above are not counted as attempts.
    const int attempt = ++s.controller_attempts;
    FakeWv2Outcome outcome = s.controller_outcome;
    // The chosen outcome covers the first attempts calls: with attempts 2, calls 1 and 2 get it
    // and call 3 succeeds. With 0 the first call already succeeds, and a negative number keeps the
    // outcome for all calls.
    if (outcome.attempts >= 0 && attempt > outcome.attempts) outcome = {S_OK, S_OK, 0, -1};
    // Nothing is queued on this path, so the handler is not invoked.
    if (FAILED(outcome.call_result)) return outcome.call_result;
    Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> handler(done);
    // The task uses this, and the host may release the environment before the task runs, so the
    // task carries a reference to it.
    Ref<ICoreWebView2Environment> keep(com());
    const HRESULT result = outcome.completion_result;
    complete(outcome.held != 0, [this, keep, handler, parent, result] {
      State& st = state();
      note(L"ControllerCompleted " + hex(result));
      if (FAILED(result)) {
        handler->lpVtbl->Invoke(handler.get(), result, nullptr);
        return;
      }
      auto* controller = new Controller(this, parent);
      // Drops the runtime's reference to the previous controller without closing it. It lives on
      // while the host holds it, but the control functions now act on the new one.
      if (st.controller != nullptr) st.controller->release();
      st.controller = controller;  // the runtime's own reference
      // Invoked after the state is updated, so a handler that calls the control functions finds
      // the new controller. The pointer is lent: the host must AddRef it to keep it.
      handler->lpVtbl->Invoke(handler.get(), S_OK, controller->controller_com());
    });
    return S_OK;
  }

  // The stream is copied in full here, so the host can release it as soon as the call returns. A
  // missing stream, reason or header text counts as empty.
  HRESULT create_response(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                          ICoreWebView2WebResourceResponse** out) {
    note(L"CreateWebResourceResponse " + number(status));
    if (out == nullptr) return E_POINTER;
    RecordedResponse recorded;
    recorded.status = status;
    recorded.reason = reason != nullptr ? reason : L"";
    recorded.headers = headers != nullptr ? headers : L"";
    if (content != nullptr) {
      unsigned char buffer[4096];
      ULONG read = 0;
      // Reads from the stream's current position: 10000 bytes arrive as 4096, 4096 and 1808, and
      // the next read gives 0. The test for read > 0 is needed because a stream may report its end
      // with a success code.
      while (SUCCEEDED(content->lpVtbl->Read(content, buffer, sizeof(buffer), &read)) && read > 0) {
        recorded.body.insert(recorded.body.end(), buffer, buffer + read);
      }
    }
    *out = (new Response(std::move(recorded)))->com();
    return S_OK;
  }

  static const ICoreWebView2EnvironmentVtbl* table() {
    static const ICoreWebView2EnvironmentVtbl built = [] {
      auto t = stub_table<ICoreWebView2EnvironmentVtbl>();
      unknown_slots<decltype(t), ICoreWebView2Environment>(t);
      t.CreateCoreWebView2Controller = [](ICoreWebView2Environment* com, HWND parent,
                                          ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) -> HRESULT {
        return self<Environment>(com)->create_controller(parent, done);
      };
      t.CreateWebResourceResponse = [](ICoreWebView2Environment* com, IStream* content, int status, LPCWSTR reason,
                                       LPCWSTR headers, ICoreWebView2WebResourceResponse** out) -> HRESULT {
        return self<Environment>(com)->create_response(content, status, reason, headers, out);
      };
      // A fixed version, so tests that show or compare it do not depend on what is installed.
      t.get_BrowserVersionString = [](ICoreWebView2Environment*, LPWSTR* out) -> HRESULT {
        return give_text(L"150.0.3000.1", out);
      };
      return t;
    }();
    return &built;
  }
  Face<ICoreWebView2Environment> face_{{table()}, this};
};

const ICoreWebView2Controller2Vtbl* Controller::controller_table() {
  static const ICoreWebView2Controller2Vtbl table = [] {
    auto t = stub_table<ICoreWebView2Controller2Vtbl>();
    unknown_slots<decltype(t), ICoreWebView2Controller2>(t);
    t.get_CoreWebView2 = [](ICoreWebView2Controller2* com, ICoreWebView2** out) -> HRESULT {
      auto* me = self<Controller>(com);
      if (out == nullptr) return E_POINTER;
      *out = nullptr;
      // The output is already null here, so a failed call leaves the host nothing it could mistake
      // for a view.
      if (HRESULT usable = me->usable(); FAILED(usable)) return usable;
      // View and controller share one count, so the reference is added to the controller object
      // itself.
      me->add_ref();
      *out = me->view_com();
      return S_OK;
    };
    t.put_Bounds = [](ICoreWebView2Controller2* com, RECT bounds) -> HRESULT {
      // Noted before the view is checked, a pattern the other setters share: the journal shows
      // what the host tried, and the fields show what took effect.
      note(L"put_Bounds " + number(bounds.left) + L" " + number(bounds.top) + L" " + number(bounds.right) + L" " +
           number(bounds.bottom));
      auto* me = self<Controller>(com);
      if (HRESULT usable = me->usable(); FAILED(usable)) return usable;
      me->bounds = bounds;
      return S_OK;
    };
    t.get_Bounds = [](ICoreWebView2Controller2* com, RECT* out) -> HRESULT {
      if (out == nullptr) return E_POINTER;
      *out = self<Controller>(com)->bounds;
      return S_OK;
    };
    t.put_IsVisible = [](ICoreWebView2Controller2* com, BOOL visible) -> HRESULT {
      note(L"put_IsVisible " + number(visible != FALSE ? 1 : 0));
      auto* me = self<Controller>(com);
      if (HRESULT usable = me->usable(); FAILED(usable)) return usable;
      me->visible = visible != FALSE ? TRUE : FALSE;
      return S_OK;
    };
    t.get_IsVisible = [](ICoreWebView2Controller2* com, BOOL* out) -> HRESULT {
      if (out == nullptr) return E_POINTER;
      *out = self<Controller>(com)->visible;
      return S_OK;
    };
    t.NotifyParentWindowPositionChanged = [](ICoreWebView2Controller2* com) -> HRESULT {
      note(L"NotifyParentWindowPositionChanged");
      auto* me = self<Controller>(com);
      if (HRESULT usable = me->usable(); FAILED(usable)) return usable;
      ++me->parent_moved;
      return S_OK;
    };
    t.MoveFocus = [](ICoreWebView2Controller2* com, COREWEBVIEW2_MOVE_FOCUS_REASON reason) -> HRESULT {
      // The reason appears as its numeric enum value.
      note(L"MoveFocus " + number(reason));
      auto* me = self<Controller>(com);
      if (HRESULT usable = me->usable(); FAILED(usable)) return usable;
      ++me->focus_moves;
      return S_OK;
    };
    t.Close = [](ICoreWebView2Controller2* com) -> HRESULT {
      note(L"Close");
      auto* me = self<Controller>(com);
      // A second Close changes nothing and reports the closed state.
      if (me->closed_) return kClosed;
      me->close();
      State& s = state();
      // If a newer controller has taken the place, the runtime's reference to this one was
      // released then, and releasing it here again would take one of the host's.
      if (s.controller == me) {
        s.controller = nullptr;
        // Gives up the runtime's reference. The host's own, through which it made this call, still
        // keeps the object alive until the host releases it.
        me->release();
      }
      return S_OK;
    };
    t.put_DefaultBackgroundColor = [](ICoreWebView2Controller2* com, COREWEBVIEW2_COLOR color) -> HRESULT {
      // Noted as alpha, red, green, blue: an opaque colour with red 10, green 20 and blue 30 reads
      // "255 10 20 30".
      note(L"put_DefaultBackgroundColor " + number(color.A) + L" " + number(color.R) + L" " + number(color.G) + L" " +
           number(color.B));
      auto* me = self<Controller>(com);
      if (HRESULT usable = me->usable(); FAILED(usable)) return usable;
      me->background_set = true;
      me->background = color;
      return S_OK;
    };
    t.get_DefaultBackgroundColor = [](ICoreWebView2Controller2* com, COREWEBVIEW2_COLOR* out) -> HRESULT {
      if (out == nullptr) return E_POINTER;
      *out = self<Controller>(com)->background;
      return S_OK;
    };
    t.get_ParentWindow = [](ICoreWebView2Controller2* com, HWND* out) -> HRESULT {
      if (out == nullptr) return E_POINTER;
      *out = self<Controller>(com)->parent;
      return S_OK;
    };
    return t;
  }();
  return &table;
}

const ICoreWebView2Vtbl* Controller::view_table() {
  static const ICoreWebView2Vtbl table = [] {
    auto t = stub_table<ICoreWebView2Vtbl>();
    unknown_slots<decltype(t), ICoreWebView2>(t);
    t.get_Settings = [](ICoreWebView2* com, ICoreWebView2Settings** out) -> HRESULT {
      note(L"get_Settings");
      auto* me = self<Controller>(com);
      if (out == nullptr) return E_POINTER;
      *out = nullptr;
      if (HRESULT usable = me->usable(); FAILED(usable)) return usable;
      // The reference is on the settings object, not on the controller, so the two can be released
      // in any order.
      me->settings->add_ref();
      *out = me->settings->com();
      return S_OK;
    };
    t.AddScriptToExecuteOnDocumentCreated =
        [](ICoreWebView2* com, LPCWSTR script,
           ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) -> HRESULT {
      State& s = state();
      // The number goes up even when the call then fails, so ids follow the calls while
      // fake_wv2_script counts accepted scripts. If the first call fails, the script with index 0
      // has the id script-2.
      const std::wstring id = L"script-" + number(++s.next_script);
      note(L"AddScriptToExecuteOnDocumentCreated " + id);
      auto* me = self<Controller>(com);
      if (HRESULT usable = me->usable(); FAILED(usable)) return usable;
      if (script == nullptr) return E_POINTER;
      // The text is stored for the test to inspect; no script is run.
      s.scripts.emplace_back(script);
      if (done != nullptr) {
        Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> handler(done);
        // The handler and the id are captured by value, because the call has returned by the time
        // the task runs.
        later([handler, id] {
          note(L"AddScriptCompleted " + id);
          handler->lpVtbl->Invoke(handler.get(), S_OK, id.c_str());
        });
      }
      return S_OK;
    };
    t.Navigate = [](ICoreWebView2* com, LPCWSTR uri) -> HRESULT {
      note(std::wstring(L"Navigate ") + (uri != nullptr ? uri : L"(null)"));
      auto* me = self<Controller>(com);
      if (HRESULT usable = me->usable(); FAILED(usable)) return usable;
      if (uri == nullptr) return E_POINTER;
      // A reference to the view is one to the whole controller, so me stays valid in the task even
      // if the host lets go of everything in between.
      Ref<ICoreWebView2> keep(com);
      // The target is copied because the host's string need not outlive the call. S_OK means that
      // the navigation was queued; whether it succeeds comes with NavigationCompleted.
      later([me, keep, target = std::wstring(uri)] { me->start_navigation(target, false, false); });
      return S_OK;
    };
    t.Reload = [](ICoreWebView2* com) -> HRESULT {
      note(L"Reload");
      auto* me = self<Controller>(com);
      if (HRESULT usable = me->usable(); FAILED(usable)) return usable;
      Ref<ICoreWebView2> keep(com);
      // The address is read when the task runs, not now, so a navigation that finishes loading
      // first is the one reloaded.
      later([me, keep] { me->start_navigation(me->uri, false, false); });
      return S_OK;
    };
    t.get_Source = [](ICoreWebView2* com, LPWSTR* out) -> HRESULT {
      return give_text(self<Controller>(com)->uri, out);
    };
    // The message goes no further than the journal, where tests look for it; there is no page to
    // receive it.
    t.PostWebMessageAsJson = [](ICoreWebView2* com, LPCWSTR json) -> HRESULT {
      note(std::wstring(L"PostWebMessageAsJson ") + (json != nullptr ? json : L"(null)"));
      auto* me = self<Controller>(com);
      if (HRESULT usable = me->usable(); FAILED(usable)) return usable;
      return json != nullptr ? S_OK : E_POINTER;
    };
    t.PostWebMessageAsString = [](ICoreWebView2* com, LPCWSTR text) -> HRESULT {
      note(std::wstring(L"PostWebMessageAsString ") + (text != nullptr ? text : L"(null)"));
      auto* me = self<Controller>(com);
      if (HRESULT usable = me->usable(); FAILED(usable)) return usable;
      return text != nullptr ? S_OK : E_POINTER;
    };
    t.AddWebResourceRequestedFilter = [](ICoreWebView2* com, LPCWSTR uri,
                                         COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) -> HRESULT {
      note(std::wstring(L"AddWebResourceRequestedFilter ") + (uri != nullptr ? uri : L"(null)") + L" " +
           number(context));
      auto* me = self<Controller>(com);
      if (HRESULT usable = me->usable(); FAILED(usable)) return usable;
      if (uri == nullptr) return E_POINTER;
      // Filters add up: a request passes when any one of them matches, so a duplicate changes
      // nothing.
      me->filters_.push_back({uri, context});
      return S_OK;
    };
// Binds an event's add and remove slots to the common list code. The handler's interface name is
// needed for the slot's signature and is dropped when the handler is stored.
#define FAKE_EVENT(name, handler_interface)                                                                     \
  t.add_##name = [](ICoreWebView2* com, handler_interface* handler, EventRegistrationToken* token) -> HRESULT { \
    return self<Controller>(com)->add_handler(Event::name, reinterpret_cast<IUnknown*>(handler), token);        \
  };                                                                                                            \
  t.remove_##name = [](ICoreWebView2* com, EventRegistrationToken token) -> HRESULT {                           \
    return self<Controller>(com)->remove_handler(Event::name, token);                                           \
  };
    // Each line needs an Event value of the same name. FrameNavigationStarting takes the same
    // handler interface as NavigationStarting, so the two differ only in the list they use.
    FAKE_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler)
    FAKE_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler)
    FAKE_EVENT(FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler)
    FAKE_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler)
    FAKE_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler)
    FAKE_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler)
    FAKE_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
#undef FAKE_EVENT
    return t;
  }();
  return &table;
}

Controller::Controller(Environment* owner, HWND parent_window) : environment(owner), parent(parent_window) {
  // Held until the destructor, so the environment pointer stays valid however early the host
  // releases its own.
  environment->add_ref();
  ::GetClientRect(parent, &bounds);
  // The controller interface comes first and so serves as the object's COM identity. The first two
  // entries share a pointer because the Controller2 table begins with Controller's slots.
  faces.emplace_back(IID_ICoreWebView2Controller, &controller_.com);
  faces.emplace_back(IID_ICoreWebView2Controller2, &controller_.com);
  faces.emplace_back(IID_ICoreWebView2, &view_.com);
}

Controller::~Controller() {
  // Any handlers still registered are released after this body, when the members are destroyed.
  settings->release();
  environment->release();
}

void Controller::start_navigation(const std::wstring& target, bool user, bool redirected) {
  // Runs from a queued task, so the view may have been closed or lost since Navigate or Reload
  // returned.
  if (!live()) return;
  const std::uint64_t id = state().next_navigation++;
  Ref<ICoreWebView2NavigationStartingEventArgs> args((new NavigationStartingArgs(target, user, redirected, id))->com());
  // The new object had one reference and the Ref added a second; after this Release the count is
  // 1, and the Ref's destructor ends it.
  args->lpVtbl->Release(args.get());  // the Ref holds the only reference
  auto* starting = self<NavigationStartingArgs>(args.get());
  raise<ICoreWebView2NavigationStartingEventHandler>(Event::NavigationStarting, args.get());
  // Written after the handlers ran because it states their decision; calls they made to the host's
  // side of the view appear earlier in the journal.
  note(L"NavigationStarting " + target + L" cancelled=" + number(starting->cancelled() ? 1 : 0));
  // A cancelled navigation still gets its completion, with the same id and no success. It returns
  // before load, so uri keeps the previous address.
  if (starting->cancelled()) {
    auto* done = new NavigationCompletedArgs(false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, id);
    note(L"NavigationCompleted " + target + L" success=0");
    raise<ICoreWebView2NavigationCompletedEventHandler>(Event::NavigationCompleted, done->com());
    done->release();
    return;
  }
  // load checks the view again, since a NavigationStarting handler may have closed it.
  load(target, id);
}

void Controller::load(const std::wstring& target, std::uint64_t id) {
  if (!live()) return;
  uri = target;
  bool success = false;
  // Starts as true so that a scheme which is not requested at all, such as about:, counts as not
  // loaded.
  bool filtered_out = true;
  const std::wstring scheme = scheme_of(target);
  const auto& registered = state().scheme_names;
  // Both sides are in lower case, from scheme_of.
  const bool own_scheme = std::find(registered.begin(), registered.end(), scheme) != registered.end();
  if (own_scheme || scheme == L"http" || scheme == L"https") {
    const RecordedResponse response =
        request(target, L"GET", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, &filtered_out);
    // A custom scheme nobody answers has nothing to show; the web is not reached from here.
    success = !filtered_out && response.status >= 200 && response.status < 300;
  }
  // A request handler may have closed the view; no completion is raised then.
  if (!live()) return;
  auto* done = new NavigationCompletedArgs(
      success, success ? COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN : COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED, id);
  // Noted before the handlers run, so anything they do appears below this line.
  note(L"NavigationCompleted " + target + L" success=" + number(success ? 1 : 0));
  raise<ICoreWebView2NavigationCompletedEventHandler>(Event::NavigationCompleted, done->com());
  done->release();

  // Driven from outside: after the first page loaded, the page "posts" the prepared messages.
  State& s = state();
  // Waits for a page of a registered scheme that loaded, and the flag limits the sending to once.
  // The flag survives fake_wv2_reset too.
  if (success && own_scheme && !s.outside_dir.empty() && !s.outside_messages_sent) {
    s.outside_messages_sent = true;
    std::ifstream file(std::filesystem::path(s.outside_dir) / L"messages.txt", std::ios::binary);
    std::string line;
    while (std::getline(file, line)) {
      // The file is read in binary mode, so a line end of \r\n leaves the \r to be removed here.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const auto space = line.find(' ');
      if (space == std::string::npos) continue;
      // Each message is a task of its own, so they arrive in file order, after the
      // NavigationCompleted handlers have returned.
      later([source = wide(line.substr(0, space)), text = wide(line.substr(space + 1))] {
        fake_wv2_post_message(source.c_str(), text.c_str());
      });
    }
  }
}

RecordedResponse Controller::request(const std::wstring& target, const std::wstring& method,
                                     COREWEBVIEW2_WEB_RESOURCE_CONTEXT context, bool* filtered_out) {
  *filtered_out = std::none_of(filters_.begin(), filters_.end(), [&](const Filter& f) {
    // A filter for all contexts accepts any request; otherwise the context has to be the same.
    // With no filters registered, nothing passes.
    return (f.context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || f.context == context) &&
           matches(f.pattern.c_str(), target.c_str());
  });
  if (*filtered_out) {
    note(L"WebResourceRequested " + target + L" filtered out");
    // The handlers are not called. The empty answer has status 0, just like an unanswered request,
    // so callers need filtered_out to tell the two apart.
    return {};
  }
  auto* args = new ResourceRequestedArgs(target, method, context);
  raise<ICoreWebView2WebResourceRequestedEventHandler>(Event::WebResourceRequested, args->com());
  // Copied before the release, because the arguments hold the reference to the response.
  RecordedResponse answer = args->answer();
  args->release();
  note(L"WebResourceRequested " + target + L" status=" + number(answer.status));
  return answer;
}

// ------------------------------------------------------------------------------ environment options

// What the host's options object says, read as the real runtime reads it: through
// ICoreWebView2EnvironmentOptions and, for the custom schemes, ICoreWebView2EnvironmentOptions4.
void read_options(IUnknown* options) {
  State& s = state();
  // Cleared before anything is read, so an attempt without options does not show those of an
  // earlier one.
  s.target_version.clear();
  s.schemes.clear();
  s.scheme_names.clear();
  if (options == nullptr) return;
  ICoreWebView2EnvironmentOptions* basic = nullptr;
  if (SUCCEEDED(options->lpVtbl->QueryInterface(options, IID_ICoreWebView2EnvironmentOptions,
                                                reinterpret_cast<void**>(&basic))) &&
      basic != nullptr) {
    LPWSTR version = nullptr;
    if (SUCCEEDED(basic->lpVtbl->get_TargetCompatibleBrowserVersion(basic, &version))) {
      // The options hand over a copy, which take_text frees.
      s.target_version = take_text(version);
    }
    LPWSTR arguments = nullptr;
    if (SUCCEEDED(basic->lpVtbl->get_AdditionalBrowserArguments(basic, &arguments))) {
      const std::wstring text = take_text(arguments);
      if (!text.empty()) note(L"AdditionalBrowserArguments " + text);
    }
    basic->lpVtbl->Release(basic);
  }
  ICoreWebView2EnvironmentOptions4* with_schemes = nullptr;
  // An options object without this interface is accepted and simply has no custom schemes; load
  // then asks the host for http and https alone.
  if (FAILED(options->lpVtbl->QueryInterface(options, IID_ICoreWebView2EnvironmentOptions4,
                                             reinterpret_cast<void**>(&with_schemes))) ||
      with_schemes == nullptr) {
    return;
  }
  UINT32 count = 0;
  ICoreWebView2CustomSchemeRegistration** registrations = nullptr;
  if (SUCCEEDED(with_schemes->lpVtbl->GetCustomSchemeRegistrations(with_schemes, &count, &registrations)) &&
      registrations != nullptr) {
    for (UINT32 i = 0; i < count; ++i) {
      ICoreWebView2CustomSchemeRegistration* r = registrations[i];
      if (r == nullptr) continue;
      // The defaults stand when a getter fails: a null name becomes empty text and both flags read
      // as 0.
      LPWSTR name = nullptr;
      BOOL secure = FALSE;
      BOOL authority = FALSE;
      UINT32 origin_count = 0;
      LPWSTR* origins = nullptr;
      r->lpVtbl->get_SchemeName(r, &name);
      r->lpVtbl->get_TreatAsSecure(r, &secure);
      r->lpVtbl->get_HasAuthorityComponent(r, &authority);
      std::wstring origin_list;
      if (SUCCEEDED(r->lpVtbl->GetAllowedOrigins(r, &origin_count, &origins)) && origins != nullptr) {
        for (UINT32 j = 0; j < origin_count; ++j) {
          if (j > 0) origin_list += L",";
          // take_text frees each string and the call after the loop frees the array. Two origins a
          // and b give "a,b".
          origin_list += take_text(origins[j]);
        }
        ::CoTaskMemFree(static_cast<void*>(origins));
      }
      std::wstring scheme = take_text(name);
      // The colon is added so that scheme_of can do the lowering: "App" becomes "App:" and then
      // "app". The readable line below keeps the host's spelling.
      s.scheme_names.push_back(scheme_of(scheme + L":"));
      // One line for each registration, for example "App secure=1 authority=1 origins=a,b".
      s.schemes += scheme + L" secure=" + number(secure != FALSE ? 1 : 0) + L" authority=" +
                   number(authority != FALSE ? 1 : 0) + L" origins=" + origin_list + L"\n";
      // The getter added a reference for each entry it handed out.
      r->lpVtbl->Release(r);
    }
    ::CoTaskMemFree(static_cast<void*>(registrations));
  }
  with_schemes->lpVtbl->Release(with_schemes);
}

}  // namespace

// ------------------------------------------------------------------------------ the runtime's exports

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(bool check_running_instance, int runtime_type, PCWSTR user_data_folder,
                                                IUnknown* environment_options,
                                                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  State& s = state();
  note(L"CreateWebViewEnvironmentWithOptionsInternal check=" + number(check_running_instance ? 1 : 0) + L" kind=" +
       number(runtime_type) + L" folder=" + (user_data_folder != nullptr ? user_data_folder : L""));
  if (done == nullptr) return E_POINTER;
  s.user_data_folder = user_data_folder != nullptr ? user_data_folder : L"";
  // Read during the call, not at completion, because the host may release its options as soon as
  // this returns. Folder and options are recorded even when the chosen outcome then fails the
  // call.
  read_options(environment_options);
  // Counted after the check for a missing handler, so such a call is no attempt.
  const int attempt = ++s.environment_attempts;
  FakeWv2Outcome outcome = s.environment_outcome;
  // The same rule as for controllers: past the given number of attempts creation succeeds, and a
  // negative number keeps the outcome in force.
  if (outcome.attempts >= 0 && attempt > outcome.attempts) outcome = {S_OK, S_OK, 0, -1};
  if (FAILED(outcome.call_result)) return outcome.call_result;
  // Keeps the handler until the completion has run, or until a reset drops the task.
  Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> handler(done);
  const HRESULT result = outcome.completion_result;
  complete(outcome.held != 0, [handler, result] {
    note(L"EnvironmentCompleted " + hex(result));
    if (FAILED(result)) {
      handler->lpVtbl->Invoke(handler.get(), result, nullptr);
      return;
    }
    auto* environment = new Environment;
    handler->lpVtbl->Invoke(handler.get(), S_OK, environment->com());
    // Drops the creator's reference. The environment lives on only if the handler took one,
    // directly or through a controller it already asked for.
    environment->release();
  });
  return S_OK;
}

// The runtime's library is never unloaded while the host runs.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow() { return S_FALSE; }

// ------------------------------------------------------------------------------ control

extern "C" {

void fake_wv2_reset(void) {
  State& s = state();
  // Stopped first, so no timer fires for a queue that is about to be emptied.
  if (s.timer != 0) ::KillTimer(nullptr, s.timer);
  s.timer = 0;
  // Dropping the waiting completions releases the host's handlers they hold.
  std::deque<Task> tasks;
  // Swapped into locals before clearing: destroying a task can run the host's destructors, and
  // these then find the shared queues already empty instead of half cleared.
  tasks.swap(s.tasks);
  std::vector<Task> held;
  held.swap(s.held);
  tasks.clear();
  held.clear();
  if (s.controller != nullptr) {
    Controller* controller = std::exchange(s.controller, nullptr);
    // Closing releases the host's handlers even if it still holds the controller, whose later
    // calls then fail with kClosed.
    controller->close();
    controller->release();
  }
  // What concerns the drive from outside belongs to the process, not to one test: the journal file
  // goes on, and the prepared messages are not sent again.
  const std::wstring outside_dir = s.outside_dir;
  const bool outside_checked = s.outside_checked;
  const bool outside_sent = s.outside_messages_sent;
  // Outcomes, counters, tokens and ids start over as well. Texts handed out by the control
  // functions must not be used after this.
  s = State{};
  s.outside_dir = outside_dir;
  s.outside_checked = outside_checked;
  s.outside_messages_sent = outside_sent;
}

void fake_wv2_set_environment_outcome(const FakeWv2Outcome* outcome) {
  // Stays in force until it is set again or reset. The attempt count is not restarted: after two
  // attempts, an outcome with attempts 1 no longer applies to the third.
  if (outcome != nullptr) state().environment_outcome = *outcome;
}

void fake_wv2_set_controller_outcome(const FakeWv2Outcome* outcome) {
  if (outcome != nullptr) state().controller_outcome = *outcome;
}

int fake_wv2_release_held(void) {
  State& s = state();
  std::vector<Task> held;
  held.swap(s.held);
  // Only moves the completions to the queue; they run in the loop's next turn. The emptied
  // elements remain in the local vector, so its size still gives the number released.
  for (auto& task : held) later(std::move(task));
  return static_cast<int>(held.size());
}

// A task that is running has left the queue and is not counted.
int fake_wv2_pending(void) { return static_cast<int>(state().tasks.size()); }
int fake_wv2_held(void) { return static_cast<int>(state().held.size()); }
int fake_wv2_environment_attempts(void) { return state().environment_attempts; }
int fake_wv2_controller_attempts(void) { return state().controller_attempts; }

// Rebuilt on each call, one line for each entry, so the returned pointer holds until the next call
// or a reset.
const wchar_t* fake_wv2_journal(void) {
  State& s = state();
  s.journal_text.clear();
  for (const auto& line : s.journal) s.journal_text += line + L"\n";
  return s.journal_text.c_str();
}

const wchar_t* fake_wv2_user_data_folder(void) { return state().user_data_folder.c_str(); }
const wchar_t* fake_wv2_target_version(void) { return state().target_version.c_str(); }
const wchar_t* fake_wv2_schemes(void) { return state().schemes.c_str(); }

const wchar_t* fake_wv2_script(int index) {
  const auto& scripts = state().scripts;
  // A null result marks the end, so a test can walk the scripts from 0. The pointer may move when
  // the host adds another script, as the vector then may move its strings.
  if (index < 0 || static_cast<std::size_t>(index) >= scripts.size()) return nullptr;
  return scripts[static_cast<std::size_t>(index)].c_str();
}

void fake_wv2_view(FakeWv2View* out) {
  if (out == nullptr) return;
  State& s = state();
  *out = FakeWv2View{};
  const Controller* c = s.controller;
  // No controller was made yet, or the current one was closed: everything keeps its default and
  // uri is an empty string rather than null.
  if (c == nullptr) {
    s.view_uri.clear();
    out->uri = s.view_uri.c_str();
    return;
  }
  // Reads 0 after the browser process is gone. That controller is still the current one, so the
  // other fields keep the values it last had.
  out->live = c->live() ? 1 : 0;
  out->visible = c->visible != FALSE ? 1 : 0;
  out->bounds = c->bounds;
  out->background_set = c->background_set ? 1 : 0;
  out->background[0] = c->background.A;
  out->background[1] = c->background.R;
  out->background[2] = c->background.G;
  out->background[3] = c->background.B;
  out->parent_moved = c->parent_moved;
  out->focus_moves = c->focus_moves;
  out->dev_tools = c->settings->dev_tools;
  out->default_context_menus = c->settings->context_menus;
  out->status_bar = c->settings->status_bar;
  out->zoom_control = c->settings->zoom_control;
  out->web_messages = c->settings->web_messages;
  out->default_script_dialogs = c->settings->script_dialogs;
  out->browser_accelerator_keys = c->settings->accelerator_keys;
  // A copy, so the pointer given out does not depend on how long the controller lives.
  s.view_uri = c->uri;
  out->uri = s.view_uri.c_str();
}

namespace {
// Returns -1 without a live view, 0 when web messages are off or nobody listens, and otherwise the
// number of handlers called.
int post(const wchar_t* source, const wchar_t* message, bool is_text) {
  State& s = state();
  Controller* c = s.controller;
  if (c == nullptr || !c->live()) return -1;
  const std::wstring from = source != nullptr ? source : L"";
  // Noted before the setting is checked, so a message held back still appears in the journal.
  note(L"WebMessageReceived " + from + L" " + (message != nullptr ? message : L""));
  // The runtime holds messages back where the host turned them off.
  if (c->settings->web_messages == 0) return 0;
  // A handler may close the view and release the host's last reference; this one keeps the
  // controller alive until raise has returned.
  Ref<IUnknown> keep(reinterpret_cast<IUnknown*>(c->view_com()));
  auto* args = new WebMessageArgs(from, message != nullptr ? message : L"", is_text);
  const int handlers = c->raise<ICoreWebView2WebMessageReceivedEventHandler>(Event::WebMessageReceived, args->com());
  args->release();
  return handlers;
}
}  // namespace

// A text can be read both as a string and as quoted JSON. What fake_wv2_post_json sends must
// already be JSON, and TryGetWebMessageAsString refuses it.
int fake_wv2_post_message(const wchar_t* source, const wchar_t* text) { return post(source, text, true); }
int fake_wv2_post_json(const wchar_t* source, const wchar_t* json) { return post(source, json, false); }

// Plays a navigation that the page starts. The event is raised at once and the result is the
// host's decision: 1 for cancelled, 0 for allowed, -1 when there is no live view or no address.
int fake_wv2_navigate_from_page(const wchar_t* uri, int user_initiated, int redirected, int frame) {
  State& s = state();
  Controller* c = s.controller;
  if (c == nullptr || !c->live() || uri == nullptr) return -1;
  Ref<IUnknown> keep(reinterpret_cast<IUnknown*>(c->view_com()));
  // The completion raised by load carries the same id.
  const std::uint64_t id = s.next_navigation++;
  auto* args = new NavigationStartingArgs(uri, user_initiated != 0, redirected != 0, id);
  if (frame != 0) {
    c->raise<ICoreWebView2NavigationStartingEventHandler>(Event::FrameNavigationStarting, args->com());
  } else {
    c->raise<ICoreWebView2NavigationStartingEventHandler>(Event::NavigationStarting, args->com());
  }
  // Read before the release, which may delete the arguments.
  const bool cancelled = args->cancelled();
  args->release();
  note(std::wstring(frame != 0 ? L"FrameNavigationStarting " : L"NavigationStarting ") + uri + L" cancelled=" +
       number(cancelled ? 1 : 0));
  // An allowed navigation of the top document goes on to load in the loop's next turn. For a frame
  // the event is all there is, and a cancelled navigation ends here without a completion.
  if (!cancelled && frame == 0) {
    later([c, keep, target = std::wstring(uri), id] { c->load(target, id); });
  }
  return cancelled ? 1 : 0;
}

// Returns 1 when the host took care of the request, 0 when it did not, and -1 when there is no
// live view or no address.
int fake_wv2_new_window(const wchar_t* uri, int user_initiated) {
  Controller* c = state().controller;
  if (c == nullptr || !c->live() || uri == nullptr) return -1;
  Ref<IUnknown> keep(reinterpret_cast<IUnknown*>(c->view_com()));
  auto* args = new NewWindowArgs(uri, user_initiated != 0);
  c->raise<ICoreWebView2NewWindowRequestedEventHandler>(Event::NewWindowRequested, args->com());
  const bool handled = args->handled();
  args->release();
  note(std::wstring(L"NewWindowRequested ") + uri + L" handled=" + number(handled ? 1 : 0));
  return handled ? 1 : 0;
}

// The result is one static structure whose pointers lead into last_response. It is valid until the
// next call, which overwrites the stored response even if that request is filtered out.
const FakeWv2Response* fake_wv2_request(const wchar_t* uri, const wchar_t* method, int context) {
  static FakeWv2Response response;
  State& s = state();
  Controller* c = s.controller;
  if (c == nullptr || !c->live() || uri == nullptr) return nullptr;
  Ref<IUnknown> keep(reinterpret_cast<IUnknown*>(c->view_com()));
  bool filtered_out = true;
  s.last_response = c->request(uri, method != nullptr ? method : L"GET",
                               static_cast<COREWEBVIEW2_WEB_RESOURCE_CONTEXT>(context), &filtered_out);
  // Null stands for no live view as well as for a filtered request. One that passed the filters
  // without an answer gives a structure with status 0.
  if (filtered_out) return nullptr;
  response.status = s.last_response.status;
  response.reason = s.last_response.reason.c_str();
  response.headers = s.last_response.headers.c_str();
  // May be null when the body is empty; body_size decides.
  response.body = s.last_response.body.data();
  response.body_size = s.last_response.body.size();
  return &response;
}

int fake_wv2_fail_process(int kind) {
  State& s = state();
  Controller* c = s.controller;
  if (c == nullptr || !c->live()) return -1;
  note(L"ProcessFailed " + number(kind));
  // Keeps the controller alive while the handlers run, because a host often reacts to this event
  // by closing and releasing its view.
  c->add_ref();
  auto* args = new ProcessFailedArgs(static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(kind));
  // Only this kind makes the view and the environment unusable. For the others the event is raised
  // and the view stays live.
  const bool browser = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
  if (browser) {
    // The browser process took the environment and every web view with it; the handlers
    // still hear of it.
    c->environment->gone = true;
    c->gone();
  }
  // Passing true gets the event past the gone mark set just above. Afterwards the view is no
  // longer live, so a second call for an exited browser returns -1.
  const int handlers = c->raise<ICoreWebView2ProcessFailedEventHandler>(Event::ProcessFailed, args->com(), true);
  args->release();
  c->release();
  return handlers;
}

}  // extern "C"
