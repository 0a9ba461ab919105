/*
 * Keeps registry keys as directories and their string values as files. open_read and create_write
 * turn a hive and a backslash path into a directory through key_directory, and hand out a
 * DirectoryKey bound to it. Names are checked before they become part of a path. Nothing is
 * cached, so a read sees what is on disk at that moment, including changes by other processes.
 */
#include "platform/posix/posix_registry.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/text/utf8.hpp"
#include "core/util/paths.hpp"
#include "platform/posix/posix_errors.hpp"

namespace md::posix {
namespace {

std::string_view hive_name(Hive hive) {
  switch (hive) {
    case Hive::CurrentUser:
      return "HKEY_CURRENT_USER";
    case Hive::LocalMachine:
      return "HKEY_LOCAL_MACHINE";
    case Hive::Users:
      return "HKEY_USERS";
  }
  return "HKEY_CURRENT_USER";
}

// A key or value name becomes one path component; anything that would point elsewhere
// in the file system is refused.
bool is_safe_component(std::string_view name) {
  // An empty name would mean the directory itself, ".." would climb out of it, and a NUL would cut
  // the path short in system calls.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// For the current user, "Software\App" becomes <root>/HKEY_CURRENT_USER/Software/App. One bad part
// refuses the whole path.
std::optional<std::filesystem::path> key_directory(const std::filesystem::path& root, Hive hive,
                                                   std::string_view path) {
  std::filesystem::path dir = root / std::string(hive_name(hive));
  std::size_t start = 0;
  // The "<=" lets the empty part after a trailing backslash be seen: for "A\" the second round
  // starts at 2, the size, and is refused. An empty path or a doubled backslash fails the same
  // way.
  while (start <= path.size()) {
    std::size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!is_safe_component(part)) return std::nullopt;
    dir /= path_from_utf8(part);
    if (end == path.size()) break;
    start = end + 1;
  }
  return dir;
}

class DirectoryKey final : public RegistryKey {
 public:
  explicit DirectoryKey(std::filesystem::path dir) : dir_(std::move(dir)) {}

  // A refused name, a missing or unreadable file and text that is not UTF-8 all give nullopt, so
  // callers cannot tell them apart.
  [[nodiscard]] std::optional<std::string> get_string(std::string_view name) const override {
    if (!is_safe_component(name)) return std::nullopt;
    const std::filesystem::path file = dir_ / path_from_utf8(name);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    // Checks the file and not `text`: inserting an empty file sets the fail bit on `text`, yet an
    // empty value is valid.
    if (in.bad()) return std::nullopt;
    std::string value = std::move(text).str();
    if (!utf8::is_valid(value)) return std::nullopt;
    return value;
  }

  Status set_string(std::string_view name, std::string_view value) override {
    if (!is_safe_component(name)) return fail("The parameter is incorrect.");
    // Shared by all keys. With the process id it keeps concurrent writers apart: the first write
    // in process 42, to "Path", uses ".Path.tmp.42.0".
    static std::atomic<unsigned> counter{0};
    const std::string temp_name =
        "." + std::string(name) + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1));
    // Placed beside the value because rename cannot cross file systems.
    const std::filesystem::path temp = dir_ / path_from_utf8(temp_name);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return fail(errno_text(errno));
    std::size_t written = 0;
    // A write may take only part of the bytes, so the loop goes on from where it stopped.
    while (written < value.size()) {
      const ssize_t n = ::write(fd, value.data() + written, value.size() - written);
      if (n < 0) {
        if (errno == EINTR) continue;
        const int error = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return fail(errno_text(error));
      }
      written += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only at close, so the old value is not replaced
    // before this succeeds.
    if (::close(fd) != 0) {
      const int error = errno;
      ::unlink(temp.c_str());
      return fail(errno_text(error));
    }
    const std::filesystem::path target = dir_ / path_from_utf8(name);
    // The rename swaps the file in one step: a reader finds the old value or the new one, not a
    // half-written one.
    if (::rename(temp.c_str(), target.c_str()) != 0) {
      const int error = errno;
      ::unlink(temp.c_str());
      return fail(errno_text(error));
    }
    return {};
  }

  // Deleting a value that does not exist is an error, not a silent success.
  Status delete_value(std::string_view name) override {
    if (!is_safe_component(name)) return fail("The parameter is incorrect.");
    const std::filesystem::path file = dir_ / path_from_utf8(name);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return fail("The system cannot find the file specified.");
    if (::unlink(file.c_str()) != 0) return fail(errno_text(errno));
    return {};
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace

DirectoryRegistry::DirectoryRegistry(std::filesystem::path root) : root_(std::move(root)) {}

// Gives null for a malformed path as well as for a missing key, and creates nothing.
std::unique_ptr<RegistryKey> DirectoryRegistry::open_read(Hive hive, std::string_view path) {
  const auto dir = key_directory(root_, hive, path);
  std::error_code ec;
  if (!dir || !std::filesystem::is_directory(*dir, ec)) return nullptr;
  return std::make_unique<DirectoryKey>(*dir);
}

Result<std::unique_ptr<RegistryKey>> DirectoryRegistry::create_write(Hive hive, std::string_view path) {
  const auto dir = key_directory(root_, hive, path);
  if (!dir) return fail("The parameter is incorrect.");
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) return fail(ec.message());
  // An existing directory passes the step above even if it is read-only; this reports it now and
  // not at the first write.
  if (::access(dir->c_str(), W_OK) != 0) return fail(errno_text(errno));
  return std::unique_ptr<RegistryKey>(std::make_unique<DirectoryKey>(*dir));
}

std::filesystem::path default_registry_root() {
  // A variable set to nothing counts as unset, here and below.
  if (const char* dir = std::getenv("MORROWDESK_REGISTRY_DIR"); dir != nullptr && *dir != '\0') return dir;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data != '\0') {
    return std::filesystem::path(data) / "morrowdesk" / "registry";
  }
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : "/") / ".local" / "share" / "morrowdesk" / "registry";
}

}  // namespace md::posix
