#pragma once

#include <filesystem>

#include "core/ports/registry.hpp"

namespace md::posix {

// The registry as a directory tree: a key is a directory below <root>/<hive name>, a
// string value is a regular file named after the value holding its UTF-8 text. Writes
// go to a temporary file that is then renamed over the value.
class DirectoryRegistry final : public Registry {
 public:
  explicit DirectoryRegistry(std::filesystem::path root);

  std::unique_ptr<RegistryKey> open_read(Hive hive, std::string_view path) override;
  Result<std::unique_ptr<RegistryKey>> create_write(Hive hive, std::string_view path) override;

  [[nodiscard]] const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

// $MORROWDESK_REGISTRY_DIR, else $XDG_DATA_HOME/morrowdesk/registry, else
// ~/.local/share/morrowdesk/registry.
std::filesystem::path default_registry_root();

}  // namespace md::posix
