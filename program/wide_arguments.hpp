#pragma once

#include <string>
#include <vector>

#include "core/util/result.hpp"

namespace md::program {

// The program's arguments as wmain receives them, without the program path, in UTF-8.
// An argument that is not valid UTF-16 (an unpaired surrogate) cannot be passed on
// faithfully: the whole command line is refused with a text naming its position.
Result<std::vector<std::string>> arguments_from_wide(int argc, const wchar_t* const* argv);

}  // namespace md::program
