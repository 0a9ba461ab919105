#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/result.hpp"

namespace md {

// A file opened for appending. Each write reaches the operating system at once.
class AppendFile {
 public:
  virtual ~AppendFile() = default;
  virtual bool write(std::string_view bytes) = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opens for appending, creating the file when missing; other programs may read, write
  // and delete it while it is open. Null on failure.
  virtual std::unique_ptr<AppendFile> open_append(const std::string& path) = 0;
  // The whole file as bytes; absent when it cannot be read.
  virtual std::optional<std::string> read_all(const std::string& path) = 0;
  // Creates the directory and any missing parents; an existing directory is fine.
  virtual Status create_directories(const std::string& /*path*/) {
    return fail("creating directories is not supported here");
  }
  // Replaces the file's content with `bytes`, creating the file when missing.
  virtual Status write_file(const std::string& /*path*/, std::string_view /*bytes*/) {
    return fail("writing files is not supported here");
  }
};

}  // namespace md
