#pragma once

// Small COM pieces the WebView2 host is made of: handlers around functions, and the texts the
// web view hands out or takes (references: platform/win32/win32_com.hpp).

#include <windows.h>
#include <WebView2.h>
#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/win32/win32_com.hpp"
#include "platform/win32/win32_text.hpp"

namespace md::win32 {

// A text the web view allocated (CoTaskMemAlloc), as UTF-8; freed here.
inline std::string take_text(LPWSTR text) {
  if (text == nullptr) return {};
  std::string out = to_utf8_lossy(text);
  ::CoTaskMemFree(text);
  return out;
}

// A copy for the web view to free (CoTaskMemFree), as its getters hand out texts.
inline HRESULT give_text(std::wstring_view text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  *out = static_cast<LPWSTR>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (*out == nullptr) return E_OUTOFMEMORY;
  std::copy(text.begin(), text.end(), *out);
  (*out)[text.size()] = L'\0';
  return S_OK;
}

inline std::wstring wide_or_empty(std::string_view utf8) {
  auto text = to_wide(utf8);
  return text.ok() ? std::move(text.value()) : std::wstring();
}

// COM objects end in their own Release, never by a delete through an interface pointer, so
// the interfaces' lack of a virtual destructor is by design. Release deletes through
// ComObject, whose destructor is therefore virtual, and protected, as no one else may.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// The reference count and QueryInterface of an object with one interface of its own.
template <typename Interface, const IID* kIid>
class ComObject : public Interface {  // NOLINT(cppcoreguidelines-virtual-class-destructor): see above
 public:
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

 protected:
  ComObject() = default;
  virtual ~ComObject() = default;

 private:
  std::atomic<ULONG> references_{1};
};

// One completion or event handler of the web view around a function.
template <typename Interface, const IID* kIid, typename... Args>
class Handler final : public ComObject<Interface, kIid> {
 public:
  explicit Handler(std::function<HRESULT(Args...)> body) : body_(std::move(body)) {}
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return body_(args...); }

  // A new handler, its one reference owned by the returned Ref.
  static Ref<Interface> make(std::function<HRESULT(Args...)> body) {
    return Ref<Interface>::adopt(new Handler(std::move(body)));
  }

 private:
  std::function<HRESULT(Args...)> body_;
};

#pragma GCC diagnostic pop

using EnvironmentCreated =
    Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
            &IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>;
using ControllerCreated =
    Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
            &IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>;
using ScriptAdded = Handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                            &IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>;
using MessageReceived =
    Handler<ICoreWebView2WebMessageReceivedEventHandler, &IID_ICoreWebView2WebMessageReceivedEventHandler,
            ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>;
using NavigationStarting =
    Handler<ICoreWebView2NavigationStartingEventHandler, &IID_ICoreWebView2NavigationStartingEventHandler,
            ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>;
using NavigationCompleted =
    Handler<ICoreWebView2NavigationCompletedEventHandler, &IID_ICoreWebView2NavigationCompletedEventHandler,
            ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*>;
using NewWindowRequested =
    Handler<ICoreWebView2NewWindowRequestedEventHandler, &IID_ICoreWebView2NewWindowRequestedEventHandler,
            ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>;
using ResourceRequested =
    Handler<ICoreWebView2WebResourceRequestedEventHandler, &IID_ICoreWebView2WebResourceRequestedEventHandler,
            ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*>;
using ProcessFailed = Handler<ICoreWebView2ProcessFailedEventHandler, &IID_ICoreWebView2ProcessFailedEventHandler,
                              ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>;

}  // namespace md::win32
