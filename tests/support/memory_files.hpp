#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/ports/files.hpp"

namespace md::test {

// Files in memory. Every write call made through an opened file is recorded, so a test
// can see how the program cut its output into writes.
class MemoryFileSystem final : public FileSystem {
 public:
  std::unique_ptr<AppendFile> open_append(const std::string& path) override;
  std::optional<std::string> read_all(const std::string& path) override;
  // Directories are only remembered; files need none to exist.
  Status create_directories(const std::string& path) override;
  Status write_file(const std::string& path, std::string_view bytes) override;

  void put(const std::string& path, std::string content);
  [[nodiscard]] bool exists(const std::string& path) const;
  [[nodiscard]] bool directory_exists(const std::string& path) const;
  // The content, empty when the file does not exist.
  [[nodiscard]] std::string content(const std::string& path) const;
  // The bytes of every write call made to the file, in order.
  [[nodiscard]] std::vector<std::string> writes(const std::string& path) const;
  // The most write calls that were in progress at the same time.
  [[nodiscard]] int max_concurrent_writes() const { return max_writers_.load(); }

  // Failure switches and behaviour.
  std::atomic<bool> fail_open{false};         // open_append fails and creates nothing
  std::atomic<bool> fail_read{false};         // read_all answers nothing
  std::atomic<bool> fail_writes{false};       // writes (and write_file) report failure and store nothing
  std::atomic<bool> fail_directories{false};  // create_directories fails
  // Each write lands one byte at a time and lets other threads run in between, so
  // writers that are not kept apart by the caller visibly interleave.
  std::atomic<bool> byte_by_byte{false};

  // Used by the files this file system hands out.
  bool write(const std::string& path, std::string_view bytes);

 private:
  struct File {
    std::string content;
    std::vector<std::string> writes;
  };
  mutable std::mutex mutex_;
  std::map<std::string, File, std::less<>> files_;
  std::set<std::string, std::less<>> directories_;
  std::atomic<int> writers_{0};
  std::atomic<int> max_writers_{0};
};

}  // namespace md::test
