#pragma once

#include <windows.h>
#include <shlobj.h>

#include <optional>
#include <string>

#include "core/ports/environment.hpp"

namespace md::win32 {

// The path of a known folder (SHGetKnownFolderPath); nothing when the system has none.
std::optional<std::wstring> known_folder_path(REFKNOWNFOLDERID id);

// GetModuleFileNameW of the program, as long as it is.
Result<std::wstring> running_program_path();

// The security id of the user this process runs for ("S-1-5-21-..."), and the account's
// name ("DOMAIN\name").
Result<std::wstring> current_user_sid();
Result<std::wstring> current_user_account();

class Win32Environment final : public Environment {
 public:
  // Absent when the variable is not set, or when its value is not valid Unicode.
  [[nodiscard]] std::optional<std::string> variable(std::string_view name) const override;
  // GetTempPathW, as reported (with its trailing backslash).
  [[nodiscard]] std::string temp_dir() const override;
  // The APPDATA variable when it is set and not empty, else the roaming application-data
  // known folder.
  [[nodiscard]] std::optional<std::string> appdata_dir() const override;
  // GetModuleFileNameW of the program; fails with ExePathNotUtf8 ("Exe path contains
  // invalid UTF-8") when the path is not valid Unicode.
  [[nodiscard]] Result<std::string> executable_path() const override;
  // IsUserAnAdmin.
  [[nodiscard]] bool is_elevated() const override;
  // GetCurrentProcessId.
  [[nodiscard]] std::uint32_t process_id() const override;
  // The user of this process's token.
  [[nodiscard]] std::optional<Account> program_account() const override;
  // The user of the desktop shell's token (win32_desktop_user.hpp).
  [[nodiscard]] std::optional<Account> desktop_account() const override;
};

}  // namespace md::win32
