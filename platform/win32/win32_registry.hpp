#pragma once

#include "core/ports/registry.hpp"

namespace md::win32 {

// The Windows registry in its native (64-bit) view. Keys opened for reading carry
// KEY_READ; keys opened for writing carry KEY_WRITE | KEY_READ. Strings are REG_SZ when
// written; REG_SZ and REG_EXPAND_SZ (left unexpanded) count as strings when read, and
// only REG_DWORD counts as a number and only REG_MULTI_SZ as a list of texts.
class Win32Registry final : public Registry {
 public:
  std::unique_ptr<RegistryKey> open_read(Hive hive, std::string_view path) override;
  Result<std::unique_ptr<RegistryKey>> create_write(Hive hive, std::string_view path) override;
};

}  // namespace md::win32
