#pragma once

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/ports/process.hpp"

namespace md::win32::testing {

// UTF-16 of a UTF-8 literal; the tests only pass valid text.
std::wstring wide(std::string_view utf8);

// Whether a folder exists at the path.
bool is_folder(const std::string& path);

// A path as UTF-8.
std::string utf8_path(const std::filesystem::path& path);

// The folder of the running test program.
std::filesystem::path program_folder();

// Full path of the helper program built next to the tests.
std::string child_program();

// A fresh folder below the temporary directory, removed with everything in it.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // The folder joined with `name`, as UTF-8.
  [[nodiscard]] std::string file(std::string_view name) const;

 private:
  std::filesystem::path path_;
};

// The rights of a folder under Program Files: the administrators own it; the system and the
// administrators may do everything, users read and run; files made inside get the same.
inline constexpr const wchar_t* kAdminOnlyRights = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";

// Gives a file or folder the owner and the access list that `sddl` names (protected from
// inheritance). Fails the current test, and answers false, when that cannot be done.
bool set_rights(const std::filesystem::path& path, const wchar_t* sddl);

// Sets (or, with nullopt, removes) an environment variable and puts the old value back.
class ScopedVariable {
 public:
  ScopedVariable(const wchar_t* name, std::optional<std::wstring> value);
  ~ScopedVariable();
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  std::wstring name_;
  std::optional<std::wstring> old_;
};

// Reads a pipe to its end; a read error fails the current test.
std::string read_to_end(PipeReader& reader);

}  // namespace md::win32::testing
