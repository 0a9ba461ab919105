#include "core/util/paths.hpp"

namespace md {

std::filesystem::path path_from_utf8(std::string_view text) {
  std::u8string u8(text.size(), u8'\0');
  for (std::size_t i = 0; i < text.size(); ++i) u8[i] = static_cast<char8_t>(text[i]);
  return {u8};
}

std::string path_to_utf8(const std::filesystem::path& path) {
  const std::u8string u8 = path.u8string();
  std::string out(u8.size(), '\0');
  for (std::size_t i = 0; i < u8.size(); ++i) out[i] = static_cast<char>(u8[i]);
  return out;
}

std::string join_path(std::string_view dir, std::string_view name) {
  // Joined as text: a folder that is not valid UTF-8 (a stand-in's temporary directory, say)
  // must not make the conversion to a native path throw.
  std::string out(dir);
  const auto separator = static_cast<char>(std::filesystem::path::preferred_separator);
  if (!out.empty() && out.back() != '/' && out.back() != separator) out.push_back(separator);
  out.append(name);
  return out;
}

}  // namespace md
