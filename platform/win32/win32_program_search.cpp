/*
 * Turns a program name into the full path of an existing file, so that a process start does not
 * have to search for itself. A name from the fixed table of Windows programs is answered from its
 * known folder alone. Any other name first becomes a list of candidate file names, which are then
 * checked either as given, when the name has a folder part, or in the system folder, the Windows
 * folder and the absolute PATH entries. The first existing file wins. The environment is read anew
 * on each search, and nothing is kept between calls.
 */
#include "platform/win32/win32_program_search.hpp"

#include <windows.h>
#include <shlobj.h>

#include <optional>
#include <vector>

#include "platform/win32/win32_environment.hpp"
#include "platform/win32/win32_text.hpp"

namespace md::win32 {
namespace {

// Only A to Z change, so the result does not depend on the user's locale; the names and extensions
// compared here are plain ASCII.
std::wstring lower(std::wstring_view text) {
  std::wstring out(text);
  for (wchar_t& c : out) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return out;
}

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool has_folder_part(std::wstring_view name) { return name.find_first_of(L"\\/:") != std::wstring_view::npos; }

// The extension of the last path component, dot included, in lower case; empty when none.
std::wstring extension_of(std::wstring_view name) {
  const std::size_t start = name.find_last_of(L"\\/:");
  const std::wstring_view last = start == std::wstring_view::npos ? name : name.substr(start + 1);
  // A dot in a folder name does not count: "v1.0\tool" has no extension. A trailing dot does:
  // "tool." gives ".", so no extension is added to it later.
  const std::size_t dot = last.rfind(L'.');
  if (dot == std::wstring_view::npos) return {};
  return lower(last.substr(dot));
}

// "C:\..." or "C:/..." or a UNC path "\\server\...". A path from the root of the current
// drive ("\dir") depends on the current folder's drive and counts as relative.
bool is_absolute(std::wstring_view path) {
  // "C:tool" fails here because its third character is no separator: it depends on the current
  // folder of drive C.
  if (path.size() >= 3 && path[1] == L':' && is_separator(path[2])) return true;
  return path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]);
}

// An unset variable and an empty one both give nullopt, since the call returns 0 for either.
std::optional<std::wstring> variable(const wchar_t* name) {
  std::wstring buffer(1024, L'\0');
  while (true) {
    const DWORD length = ::GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::nullopt;
    // On success the length leaves out the terminating NUL; when the buffer is too small it is the
    // size needed with the NUL. A value of 1024 characters thus returns 1025 and is read again.
    // The loop also covers a value that grows between two calls.
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.resize(length);
  }
}

std::vector<std::wstring> split(std::wstring_view list) {
  std::vector<std::wstring> parts;
  std::size_t start = 0;
  // With "<=" the text after the last semicolon is handled too; the step to end + 1 then passes
  // the size and ends the loop. Empty parts are dropped: "a;;b;" gives "a" and "b".
  while (start <= list.size()) {
    std::size_t end = list.find(L';', start);
    if (end == std::wstring_view::npos) end = list.size();
    std::wstring part(list.substr(start, end - start));
    if (part.size() >= 2 && part.front() == L'"' && part.back() == L'"') part = part.substr(1, part.size() - 2);
    if (!part.empty()) parts.push_back(std::move(part));
    start = end + 1;
  }
  return parts;
}

std::vector<std::wstring> image_extensions() {
  std::vector<std::wstring> found;
  if (auto pathext = variable(L"PATHEXT")) {
    for (const std::wstring& ext : split(*pathext)) {
      const std::wstring low = lower(ext);
      if (low == L".com" || low == L".exe") found.push_back(low);
    }
  }
  if (found.empty()) found.emplace_back(L".exe");
  return found;
}

std::vector<std::wstring> search_folders() {
  std::vector<std::wstring> folders;
  wchar_t buffer[MAX_PATH + 1];
  // A buffer that is too small makes the call return the size needed, which is above MAX_PATH; the
  // folder is then left out instead of being read from an unfilled buffer.
  if (const UINT n = ::GetSystemDirectoryW(buffer, MAX_PATH + 1); n > 0 && n <= MAX_PATH)
    folders.emplace_back(buffer, n);
  if (const UINT n = ::GetWindowsDirectoryW(buffer, MAX_PATH + 1); n > 0 && n <= MAX_PATH)
    folders.emplace_back(buffer, n);
  if (auto path = variable(L"PATH")) {
    for (std::wstring& folder : split(*path)) {
      if (is_absolute(folder)) folders.push_back(std::move(folder));
    }
  }
  return folders;
}

bool is_file(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring full_path(const std::wstring& path) {
  const DWORD needed = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return path;
  std::wstring full(needed, L'\0');
  const DWORD length = ::GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
  // The current folder may change between the two calls and make the path longer than measured;
  // the path is then returned as it was given.
  if (length == 0 || length >= needed) return path;
  full.resize(length);
  return full;
}

std::wstring joined(const std::wstring& folder, const std::wstring& file) {
  // A drive root such as "C:\" already ends in a separator.
  if (!folder.empty() && is_separator(folder.back())) return folder + file;
  return folder + L'\\' + file;
}

// The programs of Windows the installer starts, each from its one place in the Windows
// folder: PATH is the user's to change, also from unelevated processes.
struct SystemProgram {
  const wchar_t* name;  // lower case, without ".exe"
  const KNOWNFOLDERID* folder;
  const wchar_t* file;  // below the folder
};
constexpr SystemProgram kSystemPrograms[] = {
    {L"powershell", &FOLDERID_System, L"WindowsPowerShell\\v1.0\\powershell.exe"},
    {L"wsl", &FOLDERID_System, L"wsl.exe"},
    {L"shutdown", &FOLDERID_System, L"shutdown.exe"},
    {L"explorer", &FOLDERID_Windows, L"explorer.exe"},
};

const SystemProgram* system_program(std::wstring_view name) {
  std::wstring low = lower(name);
  if (low.ends_with(L".exe")) low.resize(low.size() - 4);
  for (const SystemProgram& program : kSystemPrograms) {
    if (low == program.name) return &program;
  }
  return nullptr;
}

}  // namespace

Result<std::wstring> system_program_path(std::wstring_view name) {
  const SystemProgram* program = system_program(name);
  if (program == nullptr) return fail(system_error_text(ERROR_FILE_NOT_FOUND));
  const auto folder = known_folder_path(*program->folder);
  if (!folder) return fail("the Windows folder of " + to_utf8_lossy(name) + " is unknown");
  std::wstring path = joined(*folder, program->file);
  if (!is_file(path)) return fail(to_utf8_lossy(path) + ": " + system_error_text(ERROR_FILE_NOT_FOUND));
  return path;
}

Result<std::wstring> find_program(std::wstring_view name) {
  // The result is returned even when it is a failure, so a missing Windows program is never looked
  // for in PATH.
  if (!has_folder_part(name) && system_program(name) != nullptr) return system_program_path(name);
  // The file calls read a name only up to its first NUL, so they would check a different file from
  // the one named.
  if (name.empty() || name.find(L'\0') != std::wstring_view::npos) {
    return fail(system_error_text(ERROR_FILE_NOT_FOUND));
  }
  const std::wstring extension = extension_of(name);
  if (extension == L".bat" || extension == L".cmd") {
    return fail("A batch file cannot be started with an exact argument list: " + to_utf8_lossy(name));
  }
  std::vector<std::wstring> candidates;
  // With PATHEXT ".COM;.EXE;.BAT", "tool" gives "tool.com" and then "tool.exe".
  if (extension.empty()) {
    for (const std::wstring& ext : image_extensions()) candidates.push_back(std::wstring(name) + ext);
  } else {
    candidates.emplace_back(name);
  }

  if (has_folder_part(name)) {
    for (const std::wstring& candidate : candidates) {
      if (is_file(candidate)) return full_path(candidate);
    }
    return fail(system_error_text(ERROR_FILE_NOT_FOUND));
  }
  // The folder counts before the extension: "tool.exe" in an earlier folder wins over "tool.com"
  // in a later one.
  for (const std::wstring& folder : search_folders()) {
    for (const std::wstring& candidate : candidates) {
      std::wstring path = joined(folder, candidate);
      if (is_file(path)) return full_path(path);
    }
  }
  return fail(system_error_text(ERROR_FILE_NOT_FOUND));
}

}  // namespace md::win32
