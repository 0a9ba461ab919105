#pragma once

#include <string_view>

#include "core/util/result.hpp"

namespace md {

class AppContext;

// Opens Explorer on the folder of `path` with the file selected; Explorer is not waited
// for. The error text is the operating system's.
Status show_in_explorer(AppContext& app, std::string_view path);

}  // namespace md
