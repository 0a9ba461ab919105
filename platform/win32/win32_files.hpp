#pragma once

#include "core/ports/files.hpp"

namespace md::win32 {

// Files by their UTF-8 paths. An append file is opened with FILE_APPEND_DATA only, so
// every write lands at the end whoever else writes, and with every sharing right, so
// other programs may read, write, rename and delete it while it is open.
class Win32FileSystem final : public FileSystem {
 public:
  std::unique_ptr<AppendFile> open_append(const std::string& path) override;
  std::optional<std::string> read_all(const std::string& path) override;
};

}  // namespace md::win32
