#pragma once

#include "core/ports/files.hpp"

namespace md::posix {

class PosixFileSystem final : public FileSystem {
 public:
  std::unique_ptr<AppendFile> open_append(const std::string& path) override;
  std::optional<std::string> read_all(const std::string& path) override;
  Status create_directories(const std::string& path) override;
  // Writes a temporary file next to the target and renames it over the target.
  Status write_file(const std::string& path, std::string_view bytes) override;
};

// Writes all bytes to a descriptor, retrying partial writes and interruptions.
bool write_all(int fd, std::string_view bytes);

}  // namespace md::posix
