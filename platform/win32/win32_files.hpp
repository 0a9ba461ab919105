#pragma once

#include <functional>
#include <string>

#include "core/ports/files.hpp"

namespace md::win32 {

// Files by their UTF-8 paths. An append file is opened with FILE_APPEND_DATA only, so
// every write lands at the end whoever else writes, and with every sharing right, so
// other programs may read, write, rename and delete it while it is open.
// Failures of create_directories and write_file name the path and the system's reason.
class Win32FileSystem final : public FileSystem {
 public:
  // Receives the reason an append file was refused (see open_append), without line end.
  using Report = std::function<void(const std::string& what)>;

  // Refusals go to the standard error stream as diagnostic lines.
  Win32FileSystem();
  explicit Win32FileSystem(Report report);

  // The install log lives in the user's temporary folder, which the user's unelevated
  // processes can change, and this program runs elevated: the file is opened without
  // following any symbolic link, junction or mount point on its path (OBJ_DONT_REPARSE),
  // and refused when it is not a plain disk file or has more than one name (a hard link).
  // A refusal is null, like any failure, and its reason goes to the report.
  std::unique_ptr<AppendFile> open_append(const std::string& path) override;
  std::optional<std::string> read_all(const std::string& path) override;
  // "\\" and "/" both separate; the root of the path (a drive, a share) is never created.
  Status create_directories(const std::string& path) override;
  // Writes a temporary file next to the target and moves it over the target in one step
  // (MoveFileExW with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH): a reader sees
  // the old content or the new, never a part; on failure the old file stays as it was.
  Status write_file(const std::string& path, std::string_view bytes) override;

 private:
  Report report_;
};

}  // namespace md::win32
