/*
 * Keeps registry keys and their values in one nested map and hands out small key objects that hold
 * just an id and a reference back. A call from core goes through open_read or create_write to a
 * MemoryKey, and from there to get_value, set_value or delete_value, which work on the shared map.
 * One mutex guards the map, the log, the trace pointer and the failure switches. Set-up and
 * inspection calls reach the same map directly and leave no log line.
 */
#include "support/memory_registry.hpp"

namespace md::test {
namespace {

// Holds no values itself, so two keys opened on the same path see each other's changes at once.
// The registry is held by reference and must outlive the key.
class MemoryKey final : public RegistryKey {
 public:
  MemoryKey(MemoryRegistry& registry, std::string id) : registry_(registry), id_(std::move(id)) {}
  [[nodiscard]] std::optional<std::string> get_string(std::string_view name) const override {
    return registry_.get_value(id_, name);
  }
  Status set_string(std::string_view name, std::string_view value) override {
    return registry_.set_value(id_, name, value);
  }
  Status delete_value(std::string_view name) override { return registry_.delete_value(id_, name); }

 private:
  MemoryRegistry& registry_;
  std::string id_;
};

}  // namespace

// Builds the map index from hive and path, so the same path under both hives gives two separate
// keys: CurrentUser with Software\X becomes HKEY_CURRENT_USER\Software\X. Any other hive value
// gets the HKEY_LOCAL_MACHINE prefix.
std::string MemoryRegistry::key_id(Hive hive, std::string_view path) {
  return std::string(hive == Hive::CurrentUser ? "HKEY_CURRENT_USER\\" : "HKEY_LOCAL_MACHINE\\") + std::string(path);
}

std::unique_ptr<RegistryKey> MemoryRegistry::open_read(Hive hive, std::string_view path) {
  std::string id = key_id(hive, path);
  std::lock_guard lock(mutex_);
  note("open_read " + std::string(path));
  // The access is noted before this check, so a look-up of a missing key shows in the log too.
  if (!keys_.contains(id)) return nullptr;
  return std::make_unique<MemoryKey>(*this, std::move(id));
}

Result<std::unique_ptr<RegistryKey>> MemoryRegistry::create_write(Hive hive, std::string_view path) {
  std::string id = key_id(hive, path);
  std::lock_guard lock(mutex_);
  note("create_write " + std::string(path));
  if (fail_create_write_) return fail("Access is denied.");
  // Creates an empty key when missing and leaves the values of an existing one alone. It has to
  // come before id is moved into the returned key.
  keys_[id];
  return std::unique_ptr<RegistryKey>(std::make_unique<MemoryKey>(*this, std::move(id)));
}

void MemoryRegistry::put(Hive hive, std::string_view path, std::string_view name, std::string_view text) {
  std::lock_guard lock(mutex_);
  keys_[key_id(hive, path)].insert_or_assign(std::string(name), std::string(text));
}

void MemoryRegistry::put_non_string(Hive hive, std::string_view path, std::string_view name) {
  std::lock_guard lock(mutex_);
  keys_[key_id(hive, path)].insert_or_assign(std::string(name), std::nullopt);
}

// Empty for a missing key, a missing value and a non-string value alike; has_value tells the last
// case apart.
std::optional<std::string> MemoryRegistry::text(Hive hive, std::string_view path, std::string_view name) const {
  std::lock_guard lock(mutex_);
  const auto key = keys_.find(key_id(hive, path));
  if (key == keys_.end()) return std::nullopt;
  const auto value = key->second.find(name);
  if (value == key->second.end()) return std::nullopt;
  return value->second;
}

bool MemoryRegistry::has_value(Hive hive, std::string_view path, std::string_view name) const {
  std::lock_guard lock(mutex_);
  const auto key = keys_.find(key_id(hive, path));
  return key != keys_.end() && key->second.contains(name);
}

bool MemoryRegistry::has_key(Hive hive, std::string_view path) const {
  std::lock_guard lock(mutex_);
  return keys_.contains(key_id(hive, path));
}

std::vector<std::string> MemoryRegistry::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

// Takes no lock because its callers already hold mutex_, which is not recursive.
void MemoryRegistry::note(std::string line) {
  if (trace_ != nullptr) trace_->add("registry " + line);
  log_.push_back(std::move(line));
}

void MemoryRegistry::set_trace(Trace* trace) {
  std::lock_guard lock(mutex_);
  trace_ = trace;
}

void MemoryRegistry::clear_log() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

void MemoryRegistry::set_fail_create_write(bool fail) {
  std::lock_guard lock(mutex_);
  fail_create_write_ = fail;
}

void MemoryRegistry::set_fail_value_writes(bool fail) {
  std::lock_guard lock(mutex_);
  fail_value_writes_ = fail;
}

std::optional<std::string> MemoryRegistry::get_value(const std::string& key, std::string_view name) const {
  std::lock_guard lock(mutex_);
  const auto found = keys_.find(key);
  if (found == keys_.end()) return std::nullopt;
  const auto value = found->second.find(name);
  if (value == found->second.end()) return std::nullopt;
  return value->second;
}

Status MemoryRegistry::set_value(const std::string& key, std::string_view name, std::string_view text) {
  std::lock_guard lock(mutex_);
  note("set " + std::string(name) + "=" + std::string(text));
  if (fail_value_writes_) return fail("Access is denied.");
  keys_[key].insert_or_assign(std::string(name), std::string(text));
  return {};
}

Status MemoryRegistry::delete_value(const std::string& key, std::string_view name) {
  std::lock_guard lock(mutex_);
  note("delete " + std::string(name));
  // The switch wins over the look-up: with it on, even a missing value is answered with the access
  // error.
  if (fail_value_writes_) return fail("Access is denied.");
  auto found = keys_.find(key);
  if (found == keys_.end()) return fail("The system cannot find the file specified.");
  const auto value = found->second.find(name);
  if (value == found->second.end()) return fail("The system cannot find the file specified.");
  found->second.erase(value);
  return {};
}

}  // namespace md::test
