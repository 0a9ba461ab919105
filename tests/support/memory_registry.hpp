#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/model/install_params.hpp"
#include "core/ports/registry.hpp"
#include "support/trace.hpp"

namespace md::test {

// Where the tests look for the installer's own values.
inline constexpr Hive kHkcu = Hive::CurrentUser;
inline const std::string kKey(kInstallKey);

// The registry in memory. Keys are matched by their exact path. Every access is written
// to a log ("open_read <key>", "create_write <key>", "set <name>=<text>", "delete <name>")
// so a test can tell what was read and in which order values were changed.
class MemoryRegistry final : public Registry {
 public:
  std::unique_ptr<RegistryKey> open_read(Hive hive, std::string_view path) override;
  Result<std::unique_ptr<RegistryKey>> create_write(Hive hive, std::string_view path) override;

  // Set-up and inspection (the key is created when missing).
  void put(Hive hive, std::string_view path, std::string_view name, std::string_view text);
  // A value that exists but is not a string (a number, say).
  void put_non_string(Hive hive, std::string_view path, std::string_view name);
  [[nodiscard]] std::optional<std::string> text(Hive hive, std::string_view path, std::string_view name) const;
  [[nodiscard]] bool has_value(Hive hive, std::string_view path, std::string_view name) const;
  [[nodiscard]] bool has_key(Hive hive, std::string_view path) const;
  [[nodiscard]] std::vector<std::string> log() const;
  void clear_log();
  // Every access also goes to `trace` as "registry " and the log line.
  void set_trace(Trace* trace);

  // Failure switches.
  void set_fail_create_write(bool fail);  // create_write answers an error
  void set_fail_value_writes(bool fail);  // set_string and delete_value answer an error

  // Used by the keys this registry hands out.
  [[nodiscard]] std::optional<std::string> get_value(const std::string& key, std::string_view name) const;
  Status set_value(const std::string& key, std::string_view name, std::string_view text);
  Status delete_value(const std::string& key, std::string_view name);

 private:
  // A value is its text, or nothing for a value that is not a string.
  using Values = std::map<std::string, std::optional<std::string>, std::less<>>;
  static std::string key_id(Hive hive, std::string_view path);
  void note(std::string line);  // with the lock held

  mutable std::mutex mutex_;
  std::map<std::string, Values, std::less<>> keys_;
  std::vector<std::string> log_;
  Trace* trace_ = nullptr;
  bool fail_create_write_ = false;
  bool fail_value_writes_ = false;
};

}  // namespace md::test
