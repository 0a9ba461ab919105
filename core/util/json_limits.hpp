#pragma once

#include <cstddef>
#include <string_view>

namespace md {

// How deep arrays and objects may nest in a JSON text that comes from outside. The parser
// keeps its own stack, but copying, comparing and writing a value recurse once per level,
// so a text nested a few hundred thousand levels deep would exhaust the stack of whatever
// handles it next. No message of the program comes near this depth. Check a text with
// json_nesting_depth before it is parsed.
inline constexpr std::size_t kMaxJsonDepth = 256;

// The deepest nesting of arrays and objects in `text`, counted outside of strings and
// given up on as soon as it passes `limit` (then the result is limit + 1). Exact for
// valid JSON; for any other text it is only an estimate, which the parser then refuses.
std::size_t json_nesting_depth(std::string_view text, std::size_t limit);

}  // namespace md
