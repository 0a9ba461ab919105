#include "core/text/quoting.hpp"

namespace md {
namespace {

bool needs_quotes(std::string_view arg) {
  return arg.empty() || arg.find_first_of(" \t\n\v\"") != std::string_view::npos;
}

}  // namespace

std::string powershell_quote(std::string_view text) {
  // PowerShell ends a single-quoted literal at the apostrophe and equally at the
  // typographic single quotes U+2018 to U+201B (UTF-8: E2 80 98 to E2 80 9B); each one is
  // doubled, or a brand name holding U+2019 would end the literal and the rest would run
  // as code in the elevated PowerShell.
  std::string out;
  out.reserve(text.size() + 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'') {
      out.append("''");
    } else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
               static_cast<unsigned char>(text[i + 2]) >= 0x98U && static_cast<unsigned char>(text[i + 2]) <= 0x9BU) {
      const std::string_view quote = text.substr(i, 3);
      out.append(quote).append(quote);
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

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

std::string quote_windows_arg(std::string_view arg) {
  if (!needs_quotes(arg)) return std::string(arg);
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

std::string join_windows_command_line(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& arg : args) {
    if (!line.empty()) line.push_back(' ');
    line += quote_windows_arg(arg);
  }
  return line;
}

}  // namespace md
