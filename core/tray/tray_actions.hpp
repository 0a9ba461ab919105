#pragma once

#include <string>
#include <string_view>

namespace md {

class App;

// A menu id with every leading "app_" removed.
std::string strip_tray_prefix(std::string_view id);

// Runs the action of a clicked tray item (on the UI thread). Unknown ids are ignored.
void handle_tray_click(App& app, std::string_view id);

}  // namespace md
