#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/result.hpp"

namespace md {

enum class Hive { CurrentUser, LocalMachine };

// One open registry key. Values are REG_SZ texts in UTF-8.
class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
  // The value as text; absent when it is missing or is not a string value.
  [[nodiscard]] virtual std::optional<std::string> get_string(std::string_view name) const = 0;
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
