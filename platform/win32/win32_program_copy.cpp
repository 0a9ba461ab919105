#include "platform/win32/win32_program_copy.hpp"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <atomic>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/win32/win32_environment.hpp"
#include "platform/win32/win32_pipe.hpp"
#include "platform/win32/win32_text.hpp"

namespace md::win32 {
namespace {

// The installer service's account, which owns much of Program Files.
constexpr wchar_t kTrustedInstaller[] = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// Whatever lets a holder change the folder or what is in it: write, append (add a file or a
// folder), extended attributes, attributes, delete children, delete, rights, owner.
constexpr ACCESS_MASK kChangingRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                                        FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                        GENERIC_ALL;

std::string shown(const std::wstring& path) { return "\"" + to_utf8_lossy(path) + "\""; }

std::string sid_text(PSID sid) {
  LPWSTR text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return "an unknown account";
  std::string out = to_utf8_lossy(text);
  ::LocalFree(text);
  return out;
}

bool is_sid(PSID sid, const wchar_t* text) {
  PSID other = nullptr;
  if (!::ConvertStringSidToSidW(text, &other)) return false;
  const bool same = ::EqualSid(sid, other) != FALSE;
  ::LocalFree(other);
  return same;
}

// The system, the administrators and the installer service: those who may change what runs
// with administrator rights anyway.
bool is_trusted(PSID sid) {
  return ::IsWellKnownSid(sid, WinLocalSystemSid) != FALSE ||
         ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid) != FALSE || is_sid(sid, kTrustedInstaller);
}

// A security descriptor naming the administrators as owner and nothing else: the access list
// is then inherited from the folder above. Without it the owner is the token's default owner,
// which a policy can make the user's own account, whose unelevated processes could then change
// the rights.
class AdminOwned {
 public:
  AdminOwned() {
    if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:BA", SDDL_REVISION_1, &descriptor_, nullptr)) {
      attributes_.lpSecurityDescriptor = descriptor_;
    }
  }
  ~AdminOwned() { ::LocalFree(descriptor_); }
  AdminOwned(const AdminOwned&) = delete;
  AdminOwned& operator=(const AdminOwned&) = delete;

  [[nodiscard]] bool valid() const { return descriptor_ != nullptr; }
  SECURITY_ATTRIBUTES* get() { return &attributes_; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{
      .nLength = sizeof(SECURITY_ATTRIBUTES), .lpSecurityDescriptor = nullptr, .bInheritHandle = FALSE};
};

using AreMappedFilesTheSame = LONG(NTAPI*)(PVOID image, PVOID file);

// Whether the file behind `file` is the one this program's image was mapped from. The kernel
// answers for the two mappings: the image at the program's base address and a view of `file`.
Result<bool> is_running_image(HANDLE file) {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  const auto same = ntdll == nullptr ? nullptr
                                     : reinterpret_cast<AreMappedFilesTheSame>(
                                           reinterpret_cast<void*>(::GetProcAddress(ntdll, "NtAreMappedFilesTheSame")));
  if (same == nullptr) return fail(last_error_text());
  const UniqueHandle mapping(::CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!mapping.valid()) return fail(last_error_text());
  void* view = ::MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0);
  if (view == nullptr) return fail(last_error_text());
  const LONG status = same(::GetModuleHandleW(nullptr), view);
  ::UnmapViewOfFile(view);
  return status == 0;  // STATUS_SUCCESS; STATUS_NOT_SAME_DEVICE when they differ
}

// The running program's file, open for reading. Opening it by its name could give another
// file: a running program can be renamed, and any file put in its place (Downloads is the
// user's to change). So the file is opened with reading the only sharing allowed, which keeps
// anyone from writing, renaming or deleting it while it is open, and then it is checked to be
// the file the image was mapped from. While the image is mapped, Windows lets no one write to
// that file, so its bytes are the running program's.
Result<UniqueHandle> open_running_program() {
  auto path = running_program_path();
  if (!path) return fail("the running program's path is unknown: " + path.error());
  UniqueHandle file(::CreateFileW(path.value().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file.valid())
    return fail("the running program " + shown(path.value()) + " cannot be read: " + last_error_text());
  auto same = is_running_image(file.get());
  if (!same) return fail("the running program " + shown(path.value()) + " cannot be checked: " + same.error());
  if (!same.value()) {
    return fail("the file " + shown(path.value()) + " is no longer the running program: it was replaced");
  }
  return file;
}

Result<std::string> read_whole(HANDLE file) {
  std::string content;
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(file, &size) && size.QuadPart > 0) content.reserve(static_cast<std::size_t>(size.QuadPart));
  std::string buffer(std::size_t{1} << 20, '\0');
  while (true) {
    DWORD got = 0;
    if (!::ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      return fail(last_error_text());
    }
    if (got == 0) return content;
    content.append(buffer.data(), got);
  }
}

bool same_file(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION one{};
  BY_HANDLE_FILE_INFORMATION other{};
  return ::GetFileInformationByHandle(a, &one) != FALSE && ::GetFileInformationByHandle(b, &other) != FALSE &&
         one.dwVolumeSerialNumber == other.dwVolumeSerialNumber && one.nFileIndexHigh == other.nFileIndexHigh &&
         one.nFileIndexLow == other.nFileIndexLow;
}

// The folder itself, never what a reparse point in its place leads to.
Result<UniqueHandle> open_folder(const std::wstring& folder, DWORD access) {
  UniqueHandle handle(::CreateFileW(folder.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                    nullptr));
  if (!handle.valid()) return fail("the folder " + shown(folder) + " cannot be opened: " + last_error_text());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle.get(), &info)) {
    return fail("the folder " + shown(folder) + " cannot be examined: " + last_error_text());
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return fail("the folder " + shown(folder) + " is a reparse point (a link to elsewhere), not a folder of its own");
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return fail(shown(folder) + " is a file, not a folder");
  }
  return handle;
}

std::wstring inside(const std::wstring& folder, const std::wstring& name) {
  std::wstring path = folder;
  path += L'\\';
  path += name;
  return path;
}

bool missing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// Windows refuses to replace or delete a running program (and a file someone holds open
// without sharing delete) with one of these.
bool in_use(DWORD error) { return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION; }

// Gives `file` a name of its own beside it ("morrowdesk-installer.old-<n>.exe"), to be deleted
// at the next restart; a running program can be renamed though not deleted. The new name, or
// the system's reason.
Result<std::wstring> move_aside(const std::wstring& folder, const std::wstring& file) {
  DWORD error = ERROR_ALREADY_EXISTS;
  for (int n = 1; n <= 1000; ++n) {
    std::wstring aside = folder + L"\\morrowdesk-installer.old-" + std::to_wstring(n) + L".exe";
    if (::MoveFileExW(file.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) {
      // Only administrators may schedule this; without it the file stays until the next
      // update or removal finds it.
      ::MoveFileExW(aside.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
      return aside;
    }
    error = ::GetLastError();
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) break;
  }
  return fail(system_error_text(error));
}

// Whether a name in the folder is one that updates make: the copy, a copy moved aside, or a
// temporary file.
bool is_ours(std::wstring_view name) {
  auto lower = [](std::wstring_view text) {
    std::wstring out(text);
    for (wchar_t& c : out) c = (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
    return out;
  };
  const std::wstring low = lower(name);
  if (low == lower(ProgramCopy::kFileName)) return true;
  if (low.starts_with(L"morrowdesk-installer.old-") && low.ends_with(L".exe")) return true;
  return low.starts_with(L"morrowdesk-installer.") && low.ends_with(L".tmp");
}

// The names in the folder that updates make (is_ours).
Result<std::vector<std::wstring>> names_of_ours(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found{};
  const std::wstring pattern = folder + L"\\morrowdesk-installer*";
  HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (missing(error) || error == ERROR_NO_MORE_FILES) return names;
    return fail("the folder " + shown(folder) + " cannot be read: " + system_error_text(error));
  }
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && is_ours(found.cFileName)) {
      names.emplace_back(found.cFileName);
    }
  } while (::FindNextFileW(search, &found) != FALSE);
  ::FindClose(search);
  return names;
}

bool is_aside(const std::wstring& name) {
  return !equal_ignoring_case(name, ProgramCopy::kFileName) && name.ends_with(L".exe");
}

}  // namespace

Status check_admin_only_rights(PSECURITY_DESCRIPTOR descriptor, const std::wstring& trusted_sid) {
  auto trusted = [&](PSID sid) {
    return is_trusted(sid) || (!trusted_sid.empty() && is_sid(sid, trusted_sid.c_str()));
  };
  PSID owner = nullptr;
  PACL dacl = nullptr;
  BOOL defaulted = FALSE;
  BOOL present = FALSE;
  if (!::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) ||
      !::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) {
    return fail("its rights cannot be read: " + last_error_text());
  }
  if (owner == nullptr) return fail(std::string("it has no owner"));
  if (!trusted(owner)) return fail("it is owned by " + sid_text(owner));
  if (!present || dacl == nullptr) return fail(std::string("it has no access list, which lets everyone do everything"));
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACE_HEADER* header = nullptr;
    if (!::GetAce(dacl, i, reinterpret_cast<void**>(&header))) return fail(std::string("its access list is damaged"));
    switch (header->AceType) {
      case ACCESS_DENIED_ACE_TYPE:
      case ACCESS_DENIED_CALLBACK_ACE_TYPE:
      case ACCESS_DENIED_OBJECT_ACE_TYPE:
      case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE:
        continue;  // taking rights away never makes the folder less safe
      case ACCESS_ALLOWED_ACE_TYPE:
      case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
        // Both start with the header, the rights and the account.
        const auto* ace = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
        auto* sid = const_cast<PSID>(static_cast<const void*>(&ace->SidStart));
        if ((ace->Mask & kChangingRights) == 0 || trusted(sid)) continue;
        // "Creator owner" stands for whoever makes a file or folder inside, and only those
        // allowed to write here can.
        if ((header->AceFlags & INHERIT_ONLY_ACE) != 0 && ::IsWellKnownSid(sid, WinCreatorOwnerSid)) continue;
        return fail(sid_text(sid) + " may change it or what it holds");
      }
      default:
        return fail(std::string("its access list has an entry of a kind this check does not know"));
    }
  }
  return {};
}

Status check_admin_only_folder(const std::wstring& folder, const std::wstring& trusted_sid) {
  auto handle = open_folder(folder, READ_CONTROL | FILE_READ_ATTRIBUTES);
  if (!handle) return fail(handle.error());
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error =
      ::GetSecurityInfo(handle.value().get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                        nullptr, nullptr, nullptr, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) {
    return fail("the rights of the folder " + shown(folder) + " cannot be read: " + system_error_text(error));
  }
  Status checked = check_admin_only_rights(descriptor, trusted_sid);
  ::LocalFree(descriptor);
  if (!checked) return fail("the folder " + shown(folder) + " is not for administrators alone: " + checked.error());
  return {};
}

ProgramCopy::ProgramCopy(std::wstring folder, std::wstring trusted_sid)
    : folder_(std::move(folder)), trusted_sid_(std::move(trusted_sid)) {}

Result<std::wstring> ProgramCopy::folder() const {
  if (!folder_.empty()) return folder_;
  auto program_files = known_folder_path(FOLDERID_ProgramFiles);
  if (!program_files) return fail(std::string("the Program Files folder is unknown"));
  return *program_files + L"\\" + kFolderName;
}

Result<std::wstring> ProgramCopy::path() const {
  auto where = folder();
  if (!where) return fail(where.error());
  return where.value() + L"\\" + kFileName;
}

Result<std::wstring> ProgramCopy::update() const {
  auto where = folder();
  if (!where) return fail(where.error());
  const std::wstring& dir = where.value();
  const std::wstring target = dir + L"\\" + kFileName;

  AdminOwned admin_owned;
  if (!admin_owned.valid()) return fail("the copy's rights cannot be made: " + last_error_text());
  if (!::CreateDirectoryW(dir.c_str(), admin_owned.get()) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    return fail("the folder " + shown(dir) + " cannot be made: " + last_error_text());
  }
  // Made just now or long ago: either way it must be for administrators alone.
  if (Status checked = check_admin_only_folder(dir, trusted_sid_); !checked) return fail(checked.error());

  // Copies moved aside by earlier updates go once they no longer run; those still running
  // wait for the restart they are scheduled for.
  if (auto names = names_of_ours(dir)) {
    for (const std::wstring& name : names.value()) {
      if (is_aside(name)) ::DeleteFileW(inside(dir, name).c_str());
    }
  }

  auto source = open_running_program();
  if (!source) return fail(source.error());
  auto bytes = read_whole(source.value().get());
  if (!bytes) return fail("the running program cannot be read: " + bytes.error());
  bool had_copy = false;
  {
    // The copy as it is: the running program itself, or the same bytes, need nothing done.
    const UniqueHandle existing(::CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    had_copy = existing.valid();
    if (had_copy && same_file(existing.get(), source.value().get())) return target;
    if (had_copy) {
      auto old = read_whole(existing.get());
      if (old && old.value() == bytes.value()) return target;
    }
  }

  // New bytes go to a temporary file beside the copy and take its name in one step: the copy
  // is whole, old or new, whatever happens on the way.
  static std::atomic<unsigned> counter{0};
  const std::wstring temp = dir + L"\\morrowdesk-installer." + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                            std::to_wstring(counter.fetch_add(1)) + L".tmp";
  UniqueHandle out(
      ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, admin_owned.get(), CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out.valid()) return fail("the copy " + shown(temp) + " cannot be made: " + last_error_text());
  auto give_up = [&](const std::string& what, DWORD error) -> Error {
    out.reset();
    ::DeleteFileW(temp.c_str());
    return fail(what + ": " + system_error_text(error));
  };
  if (const DWORD error = write_whole(out.get(), bytes.value()); error != ERROR_SUCCESS) {
    return give_up("the copy " + shown(temp) + " cannot be written", error);
  }
  if (!::FlushFileBuffers(out.get()))
    return give_up("the copy " + shown(temp) + " cannot be written", ::GetLastError());
  out.reset();

  constexpr DWORD kReplace = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  if (::MoveFileExW(temp.c_str(), target.c_str(), kReplace)) return target;
  DWORD error = ::GetLastError();
  // Running in another session: Windows lets a running program be renamed, not replaced.
  if (in_use(error) && had_copy) {
    auto aside = move_aside(dir, target);
    if (!aside) return give_up("the running copy " + shown(target) + " cannot be moved aside", error);
    if (::MoveFileExW(temp.c_str(), target.c_str(), kReplace)) return target;
    error = ::GetLastError();
  }
  return give_up("the copy " + shown(target) + " cannot be replaced", error);
}

Result<ProgramCopy::Removal> ProgramCopy::remove() const {
  auto where = folder();
  if (!where) return fail(where.error());
  const std::wstring& dir = where.value();
  if (::GetFileAttributesW(dir.c_str()) == INVALID_FILE_ATTRIBUTES && missing(::GetLastError())) {
    return Removal::Done;
  }
  // Never follow a link: what it leads to is not ours.
  {
    auto opened = open_folder(dir, FILE_READ_ATTRIBUTES);
    if (!opened) return fail(opened.error());
  }

  auto names = names_of_ours(dir);
  if (!names) return fail(names.error());
  bool at_restart = false;
  for (const std::wstring& name : names.value()) {
    const std::wstring file = inside(dir, name);
    if (::DeleteFileW(file.c_str())) continue;
    const DWORD error = ::GetLastError();
    if (missing(error)) continue;
    if (!in_use(error)) return fail("the copy " + shown(file) + " cannot be deleted: " + system_error_text(error));
    // Running (this program, uninstalling from the copy, or in another session). The copy's
    // own name is freed first, so that a new installation before the restart is not deleted
    // in its place.
    std::wstring later = file;
    if (equal_ignoring_case(name, kFileName)) {
      auto aside = move_aside(dir, file);
      if (aside) later = aside.value();
    }
    if (!::MoveFileExW(later.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
      return fail("the running copy " + shown(later) +
                  " cannot be deleted, not even at the next restart: " + last_error_text());
    }
    at_restart = true;
  }

  if (::RemoveDirectoryW(dir.c_str())) return Removal::Done;
  const DWORD error = ::GetLastError();
  if (missing(error)) return Removal::Done;
  // Deletions wait for the restart in the order they were asked for: the files go first.
  if (at_restart && ::MoveFileExW(dir.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) return Removal::AtRestart;
  return fail("the folder " + shown(dir) + " cannot be deleted: " + system_error_text(error));
}

}  // namespace md::win32
