#pragma once

#include "core/ports/environment.hpp"

namespace md::posix {

class PosixEnvironment final : public Environment {
 public:
  [[nodiscard]] std::optional<std::string> variable(std::string_view name) const override;
  // $TMPDIR, else /tmp.
  [[nodiscard]] std::string temp_dir() const override;
  // $APPDATA, else $XDG_CONFIG_HOME, else ~/.config.
  [[nodiscard]] std::optional<std::string> appdata_dir() const override;
  [[nodiscard]] Result<std::string> executable_path() const override;
  // Effective user id 0.
  [[nodiscard]] bool is_elevated() const override;
  [[nodiscard]] std::uint32_t process_id() const override;
};

// $XDG_CONFIG_HOME, else ~/.config; absent when neither can be determined.
std::optional<std::string> xdg_config_home();
// $XDG_DATA_HOME, else ~/.local/share.
std::optional<std::string> xdg_data_home();

}  // namespace md::posix
