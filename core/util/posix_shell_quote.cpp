/*
 * Quotes a text for a POSIX shell: it's becomes 'it'\''s', and an empty text becomes ''.
 */
#include "core/util/posix_shell_quote.hpp"

namespace md {

std::string posix_shell_quote(std::string_view text) {
  std::string out = "'";
  out.reserve(text.size() + 2);
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

}  // namespace md
