#pragma once

// The stand-in WebView2 Runtime seen from a test: loads the library by the path the host
// loads it from (so both share one module and its state) and resolves the control functions
// of fake_webview2.h.

#include <windows.h>

#include <stdexcept>
#include <string>

#include "fake_webview2.h"

namespace md::test {

class FakeWebView2 {
 public:
  explicit FakeWebView2(const std::wstring& library) {
    module_ =
        ::LoadLibraryExW(library.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module_ == nullptr) throw std::runtime_error("cannot load the stand-in WebView2 Runtime");
#define FAKE_WV2_RESOLVE(type, name, parameters)                                                          \
  name = reinterpret_cast<type(*) parameters>(reinterpret_cast<void*>(::GetProcAddress(module_, #name))); \
  if (name == nullptr) throw std::runtime_error("the stand-in WebView2 Runtime lacks " #name);
    FAKE_WV2_FUNCTIONS(FAKE_WV2_RESOLVE)
#undef FAKE_WV2_RESOLVE
  }
  ~FakeWebView2() {
    if (module_ != nullptr) ::FreeLibrary(module_);
  }
  FakeWebView2(const FakeWebView2&) = delete;
  FakeWebView2& operator=(const FakeWebView2&) = delete;

  [[nodiscard]] HMODULE module() const { return module_; }

  [[nodiscard]] std::wstring journal() const { return fake_wv2_journal(); }

#define FAKE_WV2_MEMBER(type, name, parameters) type(*name) parameters = nullptr;
  FAKE_WV2_FUNCTIONS(FAKE_WV2_MEMBER)
#undef FAKE_WV2_MEMBER

 private:
  HMODULE module_ = nullptr;
};

}  // namespace md::test
