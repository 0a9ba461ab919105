#include "platform/win32/win32_files.hpp"

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <string>
#include <vector>

#include "core/text/utf8.hpp"
#include "core/util/diagnostics.hpp"
#include "platform/win32/win32_pipe.hpp"
#include "platform/win32/win32_text.hpp"

namespace md::win32 {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::optional<std::wstring> wide_path(const std::string& path) {
  if (path.empty() || has_nul(path)) return std::nullopt;
  auto wide = to_wide(path);
  if (!wide) return std::nullopt;
  return std::move(wide).value();
}

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool equals_ignoring_case(std::wstring_view a, std::wstring_view b) {
  auto lower = [](wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](wchar_t x, wchar_t y) { return lower(x) == lower(y); });
}

// How many characters of a full path make its root, the part no folder is created for:
// a drive (C:\ ), a share (\\server\share\ ) or either of them after the \\?\ prefix.
std::size_t root_length(std::wstring_view path) {
  std::size_t i = 0;
  auto skip_name = [&] {
    while (i < path.size() && !is_separator(path[i])) ++i;
  };
  auto skip_separator = [&] {
    if (i < path.size() && is_separator(path[i])) ++i;
  };
  auto share = [&] {
    skip_name();
    skip_separator();
    skip_name();
    skip_separator();
    return i;
  };
  if (path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\")) {
    i = 4;
    if (equals_ignoring_case(path.substr(4, 4), L"UNC\\")) {
      i = 8;
      return share();
    }
    if (path.size() >= 6 && path[5] == L':') {
      i = 6;
    } else {
      skip_name();
    }
    skip_separator();
    return i;
  }
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    i = 2;
    return share();
  }
  if (path.size() >= 2 && path[1] == L':') {
    i = 2;
    skip_separator();
    return i;
  }
  return !path.empty() && is_separator(path[0]) ? 1 : 0;
}

// The path as the caller wrote it, fit to stand in a message (valid UTF-8 whatever it held).
std::string shown(const std::string& path) { return "\"" + utf8::decode_lossy(path) + "\""; }

Error file_error(std::string_view what, const std::string& path, const std::string& reason) {
  return fail("could not " + std::string(what) + " " + shown(path) + ": " + reason);
}

// The path made full (GetFullPathNameW: relative to the working folder, "." and ".."
// resolved, slashes made backslashes), or the reason it cannot be passed to the wide calls.
Result<std::wstring> full_path(const std::string& path) {
  if (path.empty() || has_nul(path)) return fail(system_error_text(ERROR_INVALID_NAME));
  auto wide = to_wide(path);
  if (!wide) return fail(wide.error());
  std::wstring full(MAX_PATH, L'\0');
  while (true) {
    const DWORD length =
        ::GetFullPathNameW(wide.value().c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return fail(last_error_text());
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);  // the size needed, counting the NUL
  }
}

enum class Kind { Missing, Folder, File };

Kind kind_of(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Kind::Missing;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Kind::Folder : Kind::File;
}

// Not in every SDK's headers: the object manager's flag that stops at reparse points, and its
// status.
constexpr ULONG kDontReparse = 0x00001000;  // OBJ_DONT_REPARSE
constexpr NTSTATUS kReparsePointEncountered = static_cast<NTSTATUS>(0xC000050BL);

using NtCreateFileFunction = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                              PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
// ntdll is in every process; NtCreateFile is looked up once.
NtCreateFileFunction nt_create_file() {
  static const NtCreateFileFunction function = [] {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll == nullptr ? nullptr
                            : reinterpret_cast<NtCreateFileFunction>(
                                  reinterpret_cast<void*>(::GetProcAddress(ntdll, "NtCreateFile")));
  }();
  return function;
}

class Win32AppendFile final : public AppendFile {
 public:
  explicit Win32AppendFile(UniqueHandle file) : file_(std::move(file)) {}

  // One WriteFile call per write (a disk file takes all bytes or fails); only a text
  // larger than one call can carry is handed over in pieces.
  bool write(std::string_view bytes) override { return write_whole(file_.get(), bytes) == ERROR_SUCCESS; }

 private:
  UniqueHandle file_;
};

}  // namespace

Win32FileSystem::Win32FileSystem() : Win32FileSystem([](const std::string& what) { report_diagnostic(what); }) {}

Win32FileSystem::Win32FileSystem(Report report) : report_(std::move(report)) {}

std::unique_ptr<AppendFile> Win32FileSystem::open_append(const std::string& path) {
  auto full = full_path(path);
  if (!full) return nullptr;
  const std::wstring& target = full.value();
  const std::size_t root = root_length(target);
  const NtCreateFileFunction create_file = nt_create_file();
  if (create_file == nullptr || root == 0 || root >= target.size() ||
      (target.size() - root) * sizeof(wchar_t) > std::numeric_limits<USHORT>::max()) {
    return nullptr;
  }
  auto refuse = [&](const std::string& reason) -> std::unique_ptr<AppendFile> {
    if (report_) report_("refused to append to " + shown(path) + ": " + reason);
    return nullptr;
  };
  // OBJ_DONT_REPARSE: a symbolic link, junction or mount point anywhere on the path ends the
  // open instead of being followed. Under the user's temporary folder the user could put one
  // there, and this elevated program would then write wherever it points. The flag stops at
  // the object manager's links too, the drive letter's among them, so the rest of the path
  // is opened relative to its root (the drive or the share), which is opened as usual.
  UniqueHandle start(::CreateFileW(target.substr(0, root).c_str(), FILE_TRAVERSE | SYNCHRONIZE, kShareAll, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!start.valid()) return nullptr;
  std::wstring rest = target.substr(root);
  UNICODE_STRING name{};
  name.Buffer = rest.data();
  name.Length = static_cast<USHORT>(rest.size() * sizeof(wchar_t));
  name.MaximumLength = name.Length;
  OBJECT_ATTRIBUTES attributes{};
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | kDontReparse, start.get(), nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE opened = nullptr;
  const NTSTATUS status = create_file(&opened, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, &attributes, &io,
                                      nullptr, FILE_ATTRIBUTE_NORMAL, kShareAll, FILE_OPEN_IF,
                                      FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (status == kReparsePointEncountered) return refuse("a link, junction or mount point is on its path");
  if (status < 0) return nullptr;  // missing folder, no rights, ...: no log, as before
  UniqueHandle file(opened);
  // Only a plain file with this one name: a hard link would make these writes land in a file
  // that is also known by another name, one the user may not be allowed to change.
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) return refuse("it is not a file on a disk");
  BY_HANDLE_FILE_INFORMATION information{};
  if (!::GetFileInformationByHandle(file.get(), &information)) {
    return refuse("its kind cannot be read: " + last_error_text());
  }
  if ((information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return refuse("it is not a plain file");
  }
  if (information.nNumberOfLinks > 1) {
    return refuse("the file has " + std::to_string(information.nNumberOfLinks) + " names (hard links)");
  }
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
  std::string buffer(std::size_t{64} * 1024, '\0');
  while (true) {
    DWORD got = 0;
    if (!::ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) return std::nullopt;
    if (got == 0) break;
    content.append(buffer.data(), got);
  }
  return content;
}

Status Win32FileSystem::create_directories(const std::string& path) {
  constexpr std::string_view kWhat = "create the folder";
  auto full = full_path(path);
  if (!full) return file_error(kWhat, path, full.error());
  std::wstring target = std::move(full).value();
  const std::size_t root = root_length(target);
  while (target.size() > root && is_separator(target.back())) target.pop_back();
  if (target.size() <= root) {
    if (kind_of(target) == Kind::Folder) return {};
    return file_error(kWhat, path, system_error_text(ERROR_PATH_NOT_FOUND));
  }
  // Each folder from the root down: an existing one is passed, a missing one created.
  for (std::size_t end = root; end < target.size();) {
    end = target.find_first_of(L"\\/", end + 1);
    if (end == std::wstring::npos) end = target.size();
    const std::wstring folder = target.substr(0, end);
    Kind kind = kind_of(folder);
    if (kind == Kind::Missing) {
      if (::CreateDirectoryW(folder.c_str(), nullptr)) continue;
      const DWORD error = ::GetLastError();
      kind = kind_of(folder);  // someone else may have created it just now
      if (kind == Kind::Missing || (error != ERROR_ALREADY_EXISTS && kind != Kind::Folder)) {
        return file_error(kWhat, path, system_error_text(error));
      }
    }
    if (kind == Kind::File) {
      const std::string name = to_utf8_lossy(folder);
      return file_error(kWhat, path, "\"" + name + "\" is a file, not a folder");
    }
  }
  return {};
}

Status Win32FileSystem::write_file(const std::string& path, std::string_view bytes) {
  constexpr std::string_view kWhat = "write";
  auto full = full_path(path);
  if (!full) return file_error(kWhat, path, full.error());
  const std::wstring& target = full.value();
  if (target.empty() || is_separator(target.back())) {
    return file_error(kWhat, path, system_error_text(ERROR_INVALID_NAME));
  }
  // The temporary file sits in the target's own folder, so the move is a rename on one
  // volume and never a copy.
  static std::atomic<unsigned> counter{0};
  const std::wstring temp =
      target + L"." + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(counter.fetch_add(1)) + L".tmp";
  // A plain file: the attributes stay with it when it takes the target's name.
  UniqueHandle file(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return file_error(kWhat, path, last_error_text());
  auto give_up = [&](DWORD error) {
    file.reset();
    ::DeleteFileW(temp.c_str());
    return file_error(kWhat, path, system_error_text(error));
  };
  if (const DWORD error = write_whole(file.get(), bytes); error != ERROR_SUCCESS) return give_up(error);
  // The content reaches the disk before the name points at it.
  if (!::FlushFileBuffers(file.get())) return give_up(::GetLastError());
  file.reset();
  if (!::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = ::GetLastError();
    ::DeleteFileW(temp.c_str());
    return file_error(kWhat, path, system_error_text(error));
  }
  return {};
}

}  // namespace md::win32
