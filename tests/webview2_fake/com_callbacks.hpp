/*
 * Gives tests reference-counted COM objects: each starts with one reference and deletes itself
 * when its count falls to zero. A handler wraps a std::function, and Invoke passes the arguments
 * on and returns the function's HRESULT. The options object holds one scheme registration, hands
 * it out with an added reference and gives up its own in the destructor. Texts and arrays cross
 * the interfaces as CoTaskMemAlloc memory that the receiver frees; copy_text is the giving half of
 * that contract and take_text the receiving half.
 */
#pragma once

// Small COM objects for tests that play the host's side of WebView2: completion and event
// handlers around a function, and environment options with custom scheme registrations.

#include <windows.h>
#include <WebView2.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace md::test {

// COM objects end in their own Release, never by a delete through an interface pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

template <typename Interface, const IID* kIid, typename... Args>
class Callback final : public Interface {
 public:
  // The function must hold a callable, since Invoke on an empty std::function throws instead of
  // returning an HRESULT.
  explicit Callback(std::function<HRESULT(Args...)> body) : body_(std::move(body)) {}
  // A new handler; the caller owns its one reference.
  static Interface* make(std::function<HRESULT(Args...)> body) { return new Callback(std::move(body)); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    // The IID arrives as a pointer to a global, a form a template argument can take, so one class
    // serves all the handler types below.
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
    // The new count is kept in a local because the member no longer exists after delete this.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  // Interface pointers passed in are borrowed for the length of the call; a function that keeps
  // one must AddRef it.
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return body_(args...); }

 private:
  // Being private, it turns stack objects and deletes from outside the class into compile errors,
  // which leaves Release as the way to end one.
  ~Callback() = default;
  std::atomic<ULONG> references_{1};
  std::function<HRESULT(Args...)> body_;
};

using EnvironmentDone =
    Callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
             &IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>;
using ControllerDone =
    Callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
             &IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>;
using ScriptDone = Callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                            &IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>;
using NavigationStartingHandler =
    Callback<ICoreWebView2NavigationStartingEventHandler, &IID_ICoreWebView2NavigationStartingEventHandler,
             ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>;
using NavigationCompletedHandler =
    Callback<ICoreWebView2NavigationCompletedEventHandler, &IID_ICoreWebView2NavigationCompletedEventHandler,
             ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*>;
using ResourceHandler =
    Callback<ICoreWebView2WebResourceRequestedEventHandler, &IID_ICoreWebView2WebResourceRequestedEventHandler,
             ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*>;
using MessageHandler =
    Callback<ICoreWebView2WebMessageReceivedEventHandler, &IID_ICoreWebView2WebMessageReceivedEventHandler,
             ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>;
using ProcessFailedHandler =
    Callback<ICoreWebView2ProcessFailedEventHandler, &IID_ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*,
             ICoreWebView2ProcessFailedEventArgs*>;

// Copies the terminator too: "abc" takes (3 + 1) * 2 = 8 bytes. On a failed allocation *out stays
// null and nothing needs freeing.
inline HRESULT copy_text(const std::wstring& text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
  if (*out == nullptr) return E_OUTOFMEMORY;
  std::memcpy(*out, text.c_str(), bytes);
  return S_OK;
}

// Copies before freeing, so the pointer is dead afterwards. Null gives an empty string, and
// CoTaskMemFree accepts null.
inline std::wstring take_text(LPWSTR text) {
  std::wstring out = text != nullptr ? text : L"";
  ::CoTaskMemFree(text);
  return out;
}

// One custom scheme, as the host registers its page's scheme.
class SchemeRegistration final : public ICoreWebView2CustomSchemeRegistration {
 public:
  SchemeRegistration(std::wstring name, std::vector<std::wstring> origins)
      : name_(std::move(name)), origins_(std::move(origins)) {}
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
  // Hands out a fresh copy on each call, which the caller frees.
  HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override { return copy_text(name_, name); }
  HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* secure) override {
    *secure = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL) override { return S_OK; }
  // Allocates one pointer more than there are origins, so an empty list still gets an array. Two
  // origins take 3 * 8 = 24 bytes on x64 with a count of 2; the spare slot is neither filled nor
  // counted. The receiver frees each string, then the array.
  HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
    *origins = static_cast<LPWSTR*>(::CoTaskMemAlloc(sizeof(LPWSTR) * (origins_.size() + 1)));
    for (std::size_t i = 0; i < origins_.size(); ++i) copy_text(origins_[i], &(*origins)[i]);
    *count = static_cast<UINT32>(origins_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32, LPCWSTR*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* has) override {
    *has = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL) override { return S_OK; }

 private:
  ~SchemeRegistration() = default;
  std::atomic<ULONG> references_{1};
  std::wstring name_;
  std::vector<std::wstring> origins_;
};

// Environment options answering ICoreWebView2EnvironmentOptions and ...Options4 (schemes).
class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions, public ICoreWebView2EnvironmentOptions4 {
 public:
  // Takes over the caller's reference to the scheme without an AddRef. The scheme must not be
  // null, because the getter and the destructor both call through it.
  EnvironmentOptions(std::wstring target_version, ICoreWebView2CustomSchemeRegistration* scheme)
      : target_version_(std::move(target_version)), scheme_(scheme) {}
  // IUnknown is answered through the first base, so both interfaces report the same identity. The
  // casts matter: each base has its own table pointer at its own address.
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
  // One override serves both bases, so references taken through either interface share this count.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return copy_text(L"", value); }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return copy_text(L"", value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return copy_text(target_version_, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    *allow = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return S_OK; }
  // The array has one slot, and its entry carries a reference of its own. The receiver releases
  // the entry and frees the array, as it would with the real options object.
  HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(UINT32* count,
                                                         ICoreWebView2CustomSchemeRegistration*** schemes) override {
    *schemes = static_cast<ICoreWebView2CustomSchemeRegistration**>(
        ::CoTaskMemAlloc(sizeof(ICoreWebView2CustomSchemeRegistration*)));
    scheme_->AddRef();
    (*schemes)[0] = scheme_;
    *count = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(UINT32, ICoreWebView2CustomSchemeRegistration**) override {
    return S_OK;
  }

 private:
  // Gives back the reference the constructor took over; a registration handed out earlier lives on
  // under its own reference.
  ~EnvironmentOptions() { scheme_->Release(); }
  std::atomic<ULONG> references_{1};
  std::wstring target_version_;
  ICoreWebView2CustomSchemeRegistration* scheme_;
};

#pragma GCC diagnostic pop

}  // namespace md::test
