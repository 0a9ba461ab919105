#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace md {

class Registry;
class FileSystem;

// Everything an installation needs: the brand and command names the install script
// receives and the address it is downloaded from. Absent and empty are different.
struct InstallParams {
  std::optional<std::string> brand_name;
  std::optional<std::string> command_name;
  std::optional<std::string> script_url;

  [[nodiscard]] bool all_absent() const { return !brand_name && !command_name && !script_url; }
  // Whether the page has something to install with; the script address alone does not count.
  [[nodiscard]] bool has_names() const { return brand_name.has_value() || command_name.has_value(); }
  bool operator==(const InstallParams&) const = default;
};

inline constexpr std::string_view kInstallKey = "Software\\Morrowdesk\\Install";
inline constexpr std::string_view kInstallPhasePending = "wsl-pending";

// The candidates of "--brand-name=", "--command-name=" and "--script-url=" (a later
// argument replaces an earlier one). `script_url_given` tells whether the address came
// from the command line, which makes the registry and the brand file irrelevant.
struct CommandLineParams {
  InstallParams params;
  bool script_url_given = false;
};
CommandLineParams parse_install_args(const std::vector<std::string>& args);

// The first word after the first `marker` (up to the next occurrence of the marker),
// with leading double quotes and apostrophes and trailing double quotes, apostrophes and
// closing parentheses removed; absent when empty.
std::optional<std::string> extract_marker_value(std::string_view line, std::string_view marker);

// Values found on the first non-blank line of a brand file's text (which must be UTF-8).
InstallParams parse_brand_file(std::string_view text);

// Combines the command line, the install key and the brand file.
InstallParams resolve_install_params(const std::vector<std::string>& args, Registry& registry, FileSystem& files);

// Writes the three values to the install key; an absent value is deleted. Failures are ignored.
void save_install_params(Registry& registry, const InstallParams& params);

// The InstallPhase value; absent when the key or the value cannot be read.
std::optional<std::string> read_install_phase(Registry& registry);

// Deletes InstallPhase, BrandName and CommandName (in this order); failures are ignored.
void clear_install_registry(Registry& registry);

}  // namespace md
