#include "platform/posix/posix_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>

#include "core/util/paths.hpp"
#include "platform/posix/posix_errors.hpp"

namespace md::posix {
namespace {

class FdAppendFile final : public AppendFile {
 public:
  explicit FdAppendFile(int fd) : fd_(fd) {}
  ~FdAppendFile() override { ::close(fd_); }
  FdAppendFile(const FdAppendFile&) = delete;
  FdAppendFile& operator=(const FdAppendFile&) = delete;

  bool write(std::string_view bytes) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        // Cut short (a full disk): what did go out is taken back, so that the file never
        // ends in the middle of a line that the next write would run on from.
        if (done > 0) take_back(done);
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  // Removes the last `count` bytes, which this handle has just appended, unless another
  // writer has appended after them.
  void take_back(std::size_t count) const {
    const off_t end = ::lseek(fd_, 0, SEEK_CUR);
    struct stat st {};
    if (end < static_cast<off_t>(count) || ::fstat(fd_, &st) != 0 || st.st_size != end) return;
    (void)::ftruncate(fd_, end - static_cast<off_t>(count));
  }

  int fd_;
};

}  // namespace

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::unique_ptr<AppendFile> PosixFileSystem::open_append(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  return std::make_unique<FdAppendFile>(fd);
}

std::optional<std::string> PosixFileSystem::read_all(const std::string& path) {
  // Read directly: a stream would report a read error (a directory, say) as an empty file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

Status PosixFileSystem::create_directories(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path_from_utf8(path), ec);
  if (ec) return fail(ec.message());
  return {};
}

Status PosixFileSystem::write_file(const std::string& path, std::string_view bytes) {
  static std::atomic<unsigned> counter{0};
  const std::string temp = path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1));
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(errno_text(errno));
  const bool written = write_all(fd, bytes);
  const int write_error = errno;
  if (::close(fd) != 0 || !written) {
    ::unlink(temp.c_str());
    return fail(errno_text(written ? errno : write_error));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int rename_error = errno;
    ::unlink(temp.c_str());
    return fail(errno_text(rename_error));
  }
  return {};
}

}  // namespace md::posix
