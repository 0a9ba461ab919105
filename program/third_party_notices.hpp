#pragma once

#include <string_view>

namespace md::program {

// THIRD_PARTY_NOTICES.txt as it was made when the program was built: the other people's
// work in the program, each with its version and its licence text (printed by --licenses).
std::string_view third_party_notices();

}  // namespace md::program
