/*
 * Measures how deeply a JSON text nests in one pass over its bytes, without recursion, so the
 * check itself needs no deep stack.
 */
#include "core/util/json_limits.hpp"

namespace md {

std::size_t json_nesting_depth(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character, which may be a quote
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) {
        deepest = depth;
        // With a limit of 2, "[[[" returns 3 at the third bracket and the rest is never read.
        if (deepest > limit) return limit + 1;
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A stray closer at depth 0 is skipped, since the unsigned count would wrap.
      --depth;
    }
  }
  return deepest;
}

}  // namespace md
