#include "platform/win32/win32_files.hpp"

#include <windows.h>

#include <algorithm>

#include "platform/win32/win32_text.hpp"

namespace md::win32 {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The largest piece handed to one ReadFile or WriteFile call.
constexpr std::size_t kLargestPiece = 1U << 30;

std::optional<std::wstring> wide_path(const std::string& path) {
  if (path.empty() || has_nul(path)) return std::nullopt;
  auto wide = to_wide(path);
  if (!wide) return std::nullopt;
  return std::move(wide).value();
}

class Win32AppendFile final : public AppendFile {
 public:
  explicit Win32AppendFile(UniqueHandle file) : file_(std::move(file)) {}

  // One WriteFile call per write (a disk file takes all bytes or fails); only a text
  // larger than one call can carry is handed over in pieces.
  bool write(std::string_view bytes) override {
    while (!bytes.empty()) {
      const auto piece = static_cast<DWORD>(std::min(bytes.size(), kLargestPiece));
      DWORD written = 0;
      if (!::WriteFile(file_.get(), bytes.data(), piece, &written, nullptr) || written == 0) return false;
      bytes.remove_prefix(written);
    }
    return true;
  }

 private:
  UniqueHandle file_;
};

}  // namespace

std::unique_ptr<AppendFile> Win32FileSystem::open_append(const std::string& path) {
  const auto wide = wide_path(path);
  if (!wide) return nullptr;
  UniqueHandle file(::CreateFileW(wide->c_str(), FILE_APPEND_DATA, kShareAll, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return nullptr;
  return std::make_unique<Win32AppendFile>(std::move(file));
}

std::optional<std::string> Win32FileSystem::read_all(const std::string& path) {
  const auto wide = wide_path(path);
  if (!wide) return std::nullopt;
  // Sharing write and delete too: the file may be open for appending right now.
  UniqueHandle file(::CreateFileW(wide->c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file.valid()) return std::nullopt;
  std::string content;
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(file.get(), &size) && size.QuadPart > 0) {
    content.reserve(static_cast<std::size_t>(size.QuadPart));
  }
  // Read to the end, not to the size seen at the start: a writer may be appending.
  std::string buffer(64 * 1024, '\0');
  while (true) {
    DWORD got = 0;
    if (!::ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) return std::nullopt;
    if (got == 0) break;
    content.append(buffer.data(), got);
  }
  return content;
}

}  // namespace md::win32
