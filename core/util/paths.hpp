#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace md {

// Paths travel through core as UTF-8 text; these convert at the edge of std::filesystem.
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

// `dir` joined with a file name by the platform's separator (none added after a separator
// or to an empty `dir`). Never throws, whatever the bytes.
std::string join_path(std::string_view dir, std::string_view name);

}  // namespace md
