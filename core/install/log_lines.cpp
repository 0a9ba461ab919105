/*
 * Sends install progress to the page and the log. emit_log_line first removes terminal escape
 * sequences, then gives the same cleaned line to the page and to the log file, while emit_step
 * goes to the page alone.
 */
#include "core/install/log_lines.hpp"

#include "core/context/app_context.hpp"

namespace md {
namespace {

constexpr char kEsc = '\x1b';
constexpr char kBel = '\x07';

// Index just past the UTF-8 character starting at `pos`.
std::size_t after_character(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return text.size();
  // Continuation bytes have the form 10xxxxxx, so from the first byte of C3 A9 this moves on by
  // two and never stops inside a character.
  std::size_t next = pos + 1;
  while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0U) == 0x80U) ++next;
  return next;
}

}  // namespace

std::string strip_escape_sequences(std::string_view text) {
  if (text.find(kEsc) == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t esc = text.find(kEsc, pos);
    if (esc == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    out.append(text.substr(pos, esc - pos));
    const std::size_t kind = esc + 1;
    // An escape sequence cut off by the end of the text is dropped, and the text before it is
    // kept.
    if (kind >= text.size()) break;
    const char c = text[kind];
    if (c == '(' || c == ')') {
      pos = after_character(text, kind + 1);
    } else if (c == '[') {
      // The sequence runs up to its first byte from '@' to '~': in ESC[31m the '3' and '1' are
      // passed over and 'm' ends it.
      std::size_t end = kind + 1;
      while (end < text.size() && (text[end] < '@' || text[end] > '~')) ++end;
      if (end >= text.size()) break;
      pos = end + 1;
    } else if (c == ']') {
      // This kind ends with BEL or with ESC and a backslash; with neither, the rest of the text is
      // dropped.
      const std::size_t bel = text.find(kBel, kind + 1);
      if (bel != std::string_view::npos) {
        pos = bel + 1;
      } else {
        const std::size_t st = text.find("\x1b\\", kind + 1);
        if (st == std::string_view::npos) break;
        pos = st + 2;
      }
    } else if (static_cast<unsigned char>(c) < 0x80U) {
      pos = kind + 1;
    } else {
      break;  // ESC before a non-ASCII character: the rest is dropped
    }
  }
  return out;
}

void emit_log_line(AppContext& app, std::string_view text) {
  const std::string line = strip_escape_sequences(text);
  app.emit("install-log", line);
  app.install_log.append(line);
}

void emit_step(AppContext& app, std::uint8_t step, std::uint8_t total, std::string_view label) {
  Json payload = Json::object();
  payload["step"] = step;
  payload["total"] = total;
  payload["label"] = label;
  app.emit("install-step", payload);
}

}  // namespace md
