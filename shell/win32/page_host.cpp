#include "shell/win32/page_host.hpp"

#include <utility>

namespace md::win32 {

#if __has_include(<WebView2.h>)
// webview2_host.cpp, built only where the WebView2 SDK is found.
std::unique_ptr<PageHost> create_webview2_host(const PageHostOptions& options, PageHost::Events events);
#endif

std::unique_ptr<PageHost> create_page_host(const PageHostOptions& options, PageHost::Events events) {
#if __has_include(<WebView2.h>)
  return create_webview2_host(options, std::move(events));
#else
  (void)events;
  return create_note_host(options.window, kNoWebViewNote);
#endif
}

}  // namespace md::win32
