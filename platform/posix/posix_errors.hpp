#pragma once

#include <string>
#include <system_error>

namespace md::posix {

// The system's text for an errno value ("No such file or directory").
inline std::string errno_text(int error) { return std::generic_category().message(error); }

}  // namespace md::posix
