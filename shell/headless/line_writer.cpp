/*
 * Turns JSON values into single lines and writes them to one descriptor. LineWriter prepares the
 * text before taking its mutex and holds the mutex for the whole write, so lines from several
 * threads do not mix; write_last() shuts out later ones. event_line() builds its text by hand,
 * ready for write_text().
 */
#include "shell/headless/line_writer.hpp"

#include "core/text/utf8.hpp"
#include "shell/headless/standard_streams.hpp"

namespace md::headless {

namespace {

std::string to_line(const Json& object) {
  // Texts from outside may hold invalid UTF-8; they are written with replacement
  // characters rather than stopping the program.
  std::string line = object.dump(-1, ' ', false, Json::error_handler_t::replace);
  line.push_back('\n');
  return line;
}

}  // namespace

void LineWriter::write(const Json& object) {
  const std::string line = to_line(object);
  std::lock_guard lock(mutex_);
  if (!closed_) (void)write_all(fd_, line);
}

void LineWriter::write_text(std::string line) {
  line.push_back('\n');
  std::lock_guard lock(mutex_);
  if (!closed_) (void)write_all(fd_, line);
}

// Copies runs of plain bytes in one append, breaking only at quotes, backslashes and bytes below
// 0x20. Bytes from 0x80 up pass unchanged, which keeps UTF-8 intact. `copied` marks where the next
// run begins.
void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t copied = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(copied, i - copied));
    copied = i + 1;
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        out.append("\\u00");
        // Two digits are enough below 0x20: byte 0x1F ends in 1f.
        out.push_back(kHex[c >> 4U]);
        out.push_back(kHex[c & 0xFU]);
    }
  }
  out.append(text.substr(copied));
  out.push_back('"');
}

void LineWriter::write_last(const Json& object) {
  const std::string line = to_line(object);
  std::lock_guard lock(mutex_);
  if (!closed_) (void)write_all(fd_, line);
  closed_ = true;
}

std::string event_line(std::string_view event, const Json& payload) {
  std::string line = R"({"type":"event","name":)";
  append_json_string(line, utf8::is_valid(event) ? event : std::string_view("?"));
  line.append(R"(,"payload":)");
  // An invalid string takes the dump() path, which puts in replacement characters;
  // append_json_string() would pass the bad bytes on.
  if (payload.is_string() && utf8::is_valid(payload.get_ref<const std::string&>())) {
    append_json_string(line, payload.get_ref<const std::string&>());
  } else {
    line.append(payload.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  line.push_back('}');
  return line;
}

}  // namespace md::headless
