#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/result.hpp"

namespace md {

// A user account as Windows names it: "DOMAIN\\name", and its security identifier
// ("S-1-5-21-..."), which is what tells two accounts apart.
struct Account {
  std::string name;
  std::string sid;
  bool operator==(const Account&) const = default;
};

// Process environment and well-known folders, all paths as UTF-8.
class Environment {
 public:
  virtual ~Environment() = default;
  [[nodiscard]] virtual std::optional<std::string> variable(std::string_view name) const = 0;
  // The user's temporary directory as the operating system reports it.
  [[nodiscard]] virtual std::string temp_dir() const = 0;
  // The roaming application-data folder; absent when none is usable.
  [[nodiscard]] virtual std::optional<std::string> appdata_dir() const = 0;
  // Full path of the running program file; fails with ExePathNotUtf8 when it is not valid
  // Unicode.
  [[nodiscard]] virtual Result<std::string> executable_path() const = 0;
  // Whether the process runs with administrator rights.
  [[nodiscard]] virtual bool is_elevated() const = 0;
  // The identifier of the running process (0 where the platform cannot tell).
  [[nodiscard]] virtual std::uint32_t process_id() const { return 0; }
  // The account the program runs as; absent where the platform cannot tell.
  [[nodiscard]] virtual std::optional<Account> program_account() const { return std::nullopt; }
  // The account whose desktop the program is on: the owner of the desktop's shell. Absent
  // when no shell runs yet (early at sign-in) or it cannot be asked.
  [[nodiscard]] virtual std::optional<Account> desktop_account() const { return std::nullopt; }
};

}  // namespace md
