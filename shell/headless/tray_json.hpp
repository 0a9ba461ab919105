#pragma once

#include "core/ports/tray_items.hpp"
#include "core/util/json.hpp"

namespace md {

// Items as {id, text, enabled} (plus checked for check items); a submenu as
// {text, enabled, items}.
Json tray_menu_to_json(const TrayMenu& menu);

}  // namespace md
