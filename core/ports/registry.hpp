#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/decimal.hpp"
#include "core/util/result.hpp"

namespace md {

// HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, and HKEY_USERS (every signed-in user's hive,
// under the user's security identifier).
enum class Hive { CurrentUser, LocalMachine, Users };

// One open registry key. Values are REG_SZ texts in UTF-8.
class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
  // The value as text; absent when it is missing or is not a string value.
  [[nodiscard]] virtual std::optional<std::string> get_string(std::string_view name) const = 0;
  // The value as a 32-bit number (REG_DWORD); absent when it is missing or not a number.
  // Where numbers are stored as text (the Linux stand-in), a decimal text counts.
  [[nodiscard]] virtual std::optional<std::uint32_t> get_dword(std::string_view name) const {
    const auto text = get_string(name);
    if (!text) return std::nullopt;
    std::string_view digits = *text;
    while (!digits.empty() && (digits.front() == ' ' || digits.front() == '\n' || digits.front() == '\r'))
      digits.remove_prefix(1);
    while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\n' || digits.back() == '\r'))
      digits.remove_suffix(1);
    if (digits.size() > 10) return std::nullopt;
    return parse_decimal<std::uint32_t>(digits);
  }
  // The value as a list of texts (REG_MULTI_SZ); absent when it is missing or not a list.
  // Where lists are stored as text (the Linux stand-in), one entry a line: a line feed
  // separates them and a last line end is optional.
  [[nodiscard]] virtual std::optional<std::vector<std::string>> get_multi_string(std::string_view name) const {
    const auto text = get_string(name);
    if (!text) return std::nullopt;
    std::vector<std::string> entries;
    std::string_view rest = *text;
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      entries.emplace_back(rest.substr(0, end));
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
    return entries;
  }
  virtual Status set_string(std::string_view name, std::string_view value) = 0;
  virtual Status delete_value(std::string_view name) = 0;
};

class Registry {
 public:
  virtual ~Registry() = default;
  // Opens an existing key for reading; null when it cannot be opened (for example it does not exist).
  virtual std::unique_ptr<RegistryKey> open_read(Hive hive, std::string_view path) = 0;
  // Opens a key with write access, creating it and its missing parents.
  virtual Result<std::unique_ptr<RegistryKey>> create_write(Hive hive, std::string_view path) = 0;
};

}  // namespace md
