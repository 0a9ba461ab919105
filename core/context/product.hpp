#pragma once

#include <string_view>

#include "core/context/product.h"

namespace md {

// The version users see ("0.3.12") and the identifier the program goes by on the system:
// its single-instance guard, its autostart entry, its tray indicator and its window class.
inline constexpr std::string_view kAppVersion = MORROWDESK_VERSION_TEXT;
inline constexpr std::string_view kAppIdentifier = MORROWDESK_APP_ID;

}  // namespace md
