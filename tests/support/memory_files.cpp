/*
 * Keeps files as strings in a map, records the writes made to each and fails on demand through
 * switches. open_append hands out a MemoryAppendFile that passes its writes back to
 * MemoryFileSystem::write by path, so the file system must outlive it. mutex_ guards files and
 * directories; the switches and writer counts are atomic and used outside it.
 */
#include "support/memory_files.hpp"

#include <thread>

namespace md::test {
namespace {

class MemoryAppendFile final : public AppendFile {
 public:
  MemoryAppendFile(MemoryFileSystem& files, std::string path) : files_(files), path_(std::move(path)) {}
  bool write(std::string_view bytes) override { return files_.write(path_, bytes); }

 private:
  MemoryFileSystem& files_;
  std::string path_;
};

}  // namespace

std::unique_ptr<AppendFile> MemoryFileSystem::open_append(const std::string& path) {
  if (fail_open) return nullptr;
  std::lock_guard lock(mutex_);
  // Creates an empty file when there is none and leaves existing content alone.
  files_[path];
  return std::make_unique<MemoryAppendFile>(*this, path);
}

std::optional<std::string> MemoryFileSystem::read_all(const std::string& path) {
  if (fail_read) return std::nullopt;
  std::lock_guard lock(mutex_);
  const auto file = files_.find(path);
  if (file == files_.end()) return std::nullopt;
  return file->second.content;
}

Status MemoryFileSystem::create_directories(const std::string& path) {
  if (fail_directories) return fail("Access is denied.");
  std::lock_guard lock(mutex_);
  directories_.insert(path);
  return {};
}

Status MemoryFileSystem::write_file(const std::string& path, std::string_view bytes) {
  if (fail_writes) return fail("Access is denied.");
  std::lock_guard lock(mutex_);
  File& file = files_[path];
  // Replaces the content, while the list of writes keeps growing.
  file.content.assign(bytes);
  file.writes.emplace_back(bytes);
  return {};
}

bool MemoryFileSystem::directory_exists(const std::string& path) const {
  std::lock_guard lock(mutex_);
  return directories_.contains(path);
}

void MemoryFileSystem::put(const std::string& path, std::string content) {
  std::lock_guard lock(mutex_);
  // Not recorded as a write, so a test can prepare a file without changing what writes() returns.
  files_[path].content = std::move(content);
}

bool MemoryFileSystem::exists(const std::string& path) const {
  std::lock_guard lock(mutex_);
  return files_.contains(path);
}

std::string MemoryFileSystem::content(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto file = files_.find(path);
  return file == files_.end() ? std::string() : file->second.content;
}

std::vector<std::string> MemoryFileSystem::writes(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto file = files_.find(path);
  return file == files_.end() ? std::vector<std::string>() : file->second.writes;
}

bool MemoryFileSystem::write(const std::string& path, std::string_view bytes) {
  if (fail_writes) return false;
  // Counted before taking the lock, so writers waiting for it count as in progress too.
  const int inside = ++writers_;
  int seen = max_writers_.load();
  // A failed exchange reloads seen, so the loop ends once this count is stored or another thread
  // has stored one at least as high.
  while (inside > seen && !max_writers_.compare_exchange_weak(seen, inside)) {
  }
  {
    std::lock_guard lock(mutex_);
    files_[path].writes.emplace_back(bytes);
  }
  if (byte_by_byte) {
    for (const char c : bytes) {
      {
        // Locked for each byte, so "ab" and "cd" written together may land as "acbd".
        std::lock_guard lock(mutex_);
        files_[path].content.push_back(c);
      }
      std::this_thread::yield();
    }
  } else {
    std::lock_guard lock(mutex_);
    files_[path].content.append(bytes);
  }
  --writers_;
  return true;
}

}  // namespace md::test
