/*
 * Supplies the settings the WebView2 runtime reads while an environment is created, above all the
 * registration of the page's own URI scheme. The runtime reaches that registration by asking the
 * options object for its second interface, then asks the registration for the scheme's name, its
 * properties and the origin allowed to use it. Values are fixed in code: getters answer and
 * setters return E_NOTIMPL. Texts and arrays handed out come from CoTaskMemAlloc and are the
 * caller's to free, while the objects are reference counted.
 */
#include "shell/win32/webview2_options.hpp"

#include <atomic>

#include "shell/page/page_bridge.hpp"

namespace md::win32 {
namespace {

// COM objects end in their own Release (see webview2_com.hpp).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

class SchemeRegistration final
    : public ComObject<ICoreWebView2CustomSchemeRegistration, &IID_ICoreWebView2CustomSchemeRegistration> {
 public:
  HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override {
    return give_text(wide_or_empty(page::kPageScheme), name);
  }
  HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* secure) override {
    if (secure == nullptr) return E_POINTER;
    *secure = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL /*secure*/) override { return E_NOTIMPL; }
  // Two allocations go to the caller: an array with room for one pointer, and the text that
  // pointer refers to. The count stays 0 until both exist.
  HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
    if (count == nullptr || origins == nullptr) return E_POINTER;
    *count = 0;
    *origins = static_cast<LPWSTR*>(::CoTaskMemAlloc(sizeof(LPWSTR)));
    if (*origins == nullptr) return E_OUTOFMEMORY;
    const HRESULT made = give_text(wide_or_empty(page::kPageOrigin), &(*origins)[0]);
    // A failed give_text leaves no text behind, so only the array has to be freed here.
    if (FAILED(made)) {
      ::CoTaskMemFree(*origins);
      *origins = nullptr;
      return made;
    }
    *count = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32 /*count*/, LPCWSTR* /*origins*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* has) override {
    if (has == nullptr) return E_POINTER;
    *has = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL /*has*/) override { return E_NOTIMPL; }
};

// Ends in its own Release only, so its destructor is private.
// NOLINTNEXTLINE(cppcoreguidelines-virtual-class-destructor)
class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions, public ICoreWebView2EnvironmentOptions4 {
 public:
  EnvironmentOptions() : scheme_(Ref<ICoreWebView2CustomSchemeRegistration>::adopt(new SchemeRegistration)) {}

  // ComObject answers for a single interface, so this class with two does its own. Each base has
  // its own IUnknown part; IID_IUnknown is always answered through the first, because COM compares
  // those pointers to tell objects apart.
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
  // Both bases share one count. The result is kept in a local because the object may not be
  // touched after the delete.
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return give_text(L"", value); }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR /*value*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return give_text(L"", value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR /*value*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    // The runtime version of the SDK whose interfaces this program was built with (read from
    // the SDK by cmake/webview2.cmake).
    return give_text(MORROWDESK_WEBVIEW2_TARGET_VERSION, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR /*value*/) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (allow == nullptr) return E_POINTER;
    *allow = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL /*allow*/) override { return E_NOTIMPL; }

  HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(UINT32* count,
                                                         ICoreWebView2CustomSchemeRegistration*** schemes) override {
    if (count == nullptr || schemes == nullptr) return E_POINTER;
    *count = 0;
    *schemes = static_cast<ICoreWebView2CustomSchemeRegistration**>(
        ::CoTaskMemAlloc(sizeof(ICoreWebView2CustomSchemeRegistration*)));
    if (*schemes == nullptr) return E_OUTOFMEMORY;
    // The caller's own reference: without it, the caller's Release could take the count from 1 to
    // 0 and destroy the registration while scheme_ still points to it.
    scheme_->AddRef();
    (*schemes)[0] = scheme_.get();
    *count = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(UINT32 /*count*/,
                                                         ICoreWebView2CustomSchemeRegistration** /*schemes*/) override {
    return E_NOTIMPL;
  }

 private:
  ~EnvironmentOptions() = default;
  std::atomic<ULONG> references_{1};
  Ref<ICoreWebView2CustomSchemeRegistration> scheme_;
};

#pragma GCC diagnostic pop

}  // namespace

// The count starts at 1 and adopt takes over that reference without adding another.
Ref<ICoreWebView2EnvironmentOptions> make_environment_options() {
  return Ref<ICoreWebView2EnvironmentOptions>::adopt(new EnvironmentOptions);
}

}  // namespace md::win32
