#pragma once

#include <WebView2.h>

#include "shell/win32/webview2_com.hpp"

namespace md::win32 {

// The options of the web view's environment: the runtime version the SDK was made for
// (TargetCompatibleBrowserVersion) and the page's scheme ("morrowdesk://app/..."), a secure
// context with a host part, reachable only from its own origin. Everything else is the
// runtime's default.
Ref<ICoreWebView2EnvironmentOptions> make_environment_options();

}  // namespace md::win32
