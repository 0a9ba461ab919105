#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/ports/network.hpp"
#include "core/util/result.hpp"

namespace md {

class AppContext;
struct NativeTexts;

inline constexpr std::string_view kUpdatePlatform = "windows-x86_64";

// A version text as numbers: leading "v"s dropped, split at ".", each part read as an
// unsigned 64-bit decimal number (one leading "+" allowed); a part that is empty, holds
// anything else, is a lone sign or does not fit counts as 0.
std::vector<std::uint64_t> version_numbers(std::string_view version);

// Whether `remote` is a later version than `current`: the first position where the
// numbers differ decides, a missing position counting as 0.
bool is_newer_version(std::string_view remote, std::string_view current);

struct UpdateOutcome {
  enum class Kind { Latest, Newer, Failed };
  Kind kind = Kind::Failed;
  std::string version;       // Newer: the remote version as the manifest writes it
  std::string download_url;  // Newer
  std::string error;         // Failed
};

// The outcome of a fetched manifest (its HTTP status is not looked at) against `current`.
UpdateOutcome evaluate_manifest(std::string_view body, std::string_view current);

// The whole check without the message box: fetch (10 seconds at most), decode, compare.
UpdateOutcome fetch_update_outcome(HttpClient& http, const std::string& manifest_url, std::string_view current);

// The message box text for an outcome.
std::string update_message(const NativeTexts& texts, const UpdateOutcome& outcome, std::string_view current);

// Starts a check on its own thread unless one is running: the tray item shows that a
// check runs until the outcome is known; the outcome is shown in a message box, and a
// newer version's download page opens once the box is dismissed. Fails, with a text for
// the user, when a machine policy turned the update check off.
Status start_update_check(AppContext& app);

// The check itself, on the calling thread (the worker of start_update_check).
void run_update_check(AppContext& app);

}  // namespace md
