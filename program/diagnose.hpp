#pragma once

#include <string>

namespace md::program {

// What --diagnose prints: the facts a check on a real machine needs, one "name: value" line
// each (accounts and integrity levels, where the program and its web view's data live, the
// logon task, the WebView2 Runtime, the proxy settings). Windows only.
std::string diagnosis();

}  // namespace md::program
