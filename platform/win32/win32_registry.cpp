#include "platform/win32/win32_registry.hpp"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform/win32/win32_text.hpp"

namespace md::win32 {
namespace {

HKEY root_of(Hive hive) {
  switch (hive) {
    case Hive::CurrentUser:
      return HKEY_CURRENT_USER;
    case Hive::LocalMachine:
      return HKEY_LOCAL_MACHINE;
    case Hive::Users:
      return HKEY_USERS;
  }
  return HKEY_CURRENT_USER;
}

// Registry calls report their error as the return value, not through GetLastError.
Error registry_error(LSTATUS status) { return fail(system_error_text(static_cast<DWORD>(status))); }

Result<std::wstring> name_to_wide(std::string_view name) {
  if (has_nul(name)) return fail(system_error_text(ERROR_INVALID_PARAMETER));
  return to_wide(name);
}

class Win32RegistryKey final : public RegistryKey {
 public:
  explicit Win32RegistryKey(HKEY key) : key_(key) {}
  ~Win32RegistryKey() override { ::RegCloseKey(key_); }
  Win32RegistryKey(const Win32RegistryKey&) = delete;
  Win32RegistryKey& operator=(const Win32RegistryKey&) = delete;

  [[nodiscard]] std::optional<std::string> get_string(std::string_view name) const override {
    auto wide_name = name_to_wide(name);
    if (!wide_name) return std::nullopt;
    auto data = read_raw(wide_name.value(), REG_SZ);
    if (!data) data = read_raw(wide_name.value(), REG_EXPAND_SZ);
    if (!data) return std::nullopt;
    // The stored data need not end with a NUL, nor even hold whole characters (other
    // programs write what they like): take the whole characters and end the text at its
    // first NUL, as a reader of the C string would.
    std::wstring text(data->size() / sizeof(wchar_t), L'\0');
    std::copy_n(data->data(), text.size() * sizeof(wchar_t), reinterpret_cast<BYTE*>(text.data()));
    if (const auto end = text.find(L'\0'); end != std::wstring::npos) text.resize(end);
    // Text that is not valid UTF-16 cannot travel as UTF-8: it counts as no string.
    return to_utf8(text);
  }

  // Only a REG_MULTI_SZ counts. Its data is a run of NUL-terminated texts ended by an empty
  // one; data written by hand may lack the last terminators or end in half a character,
  // which is read as far as it holds whole characters. An entry that is not valid UTF-16
  // makes the whole value absent.
  [[nodiscard]] std::optional<std::vector<std::string>> get_multi_string(std::string_view name) const override {
    auto wide_name = name_to_wide(name);
    if (!wide_name) return std::nullopt;
    const auto data = read_raw(wide_name.value(), REG_MULTI_SZ);
    if (!data) return std::nullopt;
    std::wstring text(data->size() / sizeof(wchar_t), L'\0');
    std::copy_n(data->data(), text.size() * sizeof(wchar_t), reinterpret_cast<BYTE*>(text.data()));
    std::vector<std::string> entries;
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = std::min(text.find(L'\0', start), text.size());
      if (end == start) break;  // the empty text that ends the list
      auto entry = to_utf8(std::wstring_view(text).substr(start, end - start));
      if (!entry) return std::nullopt;
      entries.push_back(std::move(*entry));
      start = end + 1;
    }
    return entries;
  }

  // Only a REG_DWORD counts: a number stored as text, a REG_QWORD or any other type is
  // absent, as it is to Windows' own readers of these settings.
  [[nodiscard]] std::optional<std::uint32_t> get_dword(std::string_view name) const override {
    auto wide_name = name_to_wide(name);
    if (!wide_name) return std::nullopt;
    DWORD type = REG_NONE;
    DWORD value = 0;
    DWORD size = sizeof value;
    // A larger value answers ERROR_MORE_DATA; a smaller one (stored by hand) has the wrong size.
    const LSTATUS status =
        ::RegQueryValueExW(key_, wide_name.value().c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    if (status != ERROR_SUCCESS || type != REG_DWORD || size != sizeof value) return std::nullopt;
    return static_cast<std::uint32_t>(value);
  }

  Status set_string(std::string_view name, std::string_view value) override {
    auto wide_name = name_to_wide(name);
    if (!wide_name) return fail(wide_name.error());
    if (has_nul(value)) return fail(system_error_text(ERROR_INVALID_PARAMETER));
    auto wide_value = to_wide(value);
    if (!wide_value) return fail(wide_value.error());
    const std::wstring& text = wide_value.value();
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);  // with the terminating NUL
    if (bytes > MAXDWORD) return fail(system_error_text(ERROR_INVALID_PARAMETER));
    const LSTATUS status = ::RegSetValueExW(key_, wide_name.value().c_str(), 0, REG_SZ,
                                            reinterpret_cast<const BYTE*>(text.c_str()), static_cast<DWORD>(bytes));
    if (status != ERROR_SUCCESS) return registry_error(status);
    return {};
  }

  Status delete_value(std::string_view name) override {
    auto wide_name = name_to_wide(name);
    if (!wide_name) return fail(wide_name.error());
    const LSTATUS status = ::RegDeleteValueW(key_, wide_name.value().c_str());
    if (status != ERROR_SUCCESS) return registry_error(status);
    return {};
  }

 private:
  // The bytes of a value of type `type`; absent when it is missing or of another type.
  [[nodiscard]] std::optional<std::vector<BYTE>> read_raw(const std::wstring& name, DWORD type) const {
    std::vector<BYTE> data;
    DWORD found = REG_NONE;
    DWORD size = 0;
    LSTATUS status = ::RegQueryValueExW(key_, name.c_str(), nullptr, &found, nullptr, &size);
    // The value may grow between asking for its size and reading it; ask again then.
    while (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
      if (found != type) return std::nullopt;
      data.resize(size);
      status = ::RegQueryValueExW(key_, name.c_str(), nullptr, &found, data.data(), &size);
      if (status == ERROR_SUCCESS) break;
    }
    if (status != ERROR_SUCCESS || found != type) return std::nullopt;
    data.resize(size);
    return data;
  }

  HKEY key_;
};

}  // namespace

std::unique_ptr<RegistryKey> Win32Registry::open_read(Hive hive, std::string_view path) {
  auto wide_path = name_to_wide(path);
  if (!wide_path) return nullptr;
  HKEY key = nullptr;
  if (::RegOpenKeyExW(root_of(hive), wide_path.value().c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return nullptr;
  return std::make_unique<Win32RegistryKey>(key);
}

Result<std::unique_ptr<RegistryKey>> Win32Registry::create_write(Hive hive, std::string_view path) {
  auto wide_path = name_to_wide(path);
  if (!wide_path) return fail(wide_path.error());
  HKEY key = nullptr;
  const LSTATUS status = ::RegCreateKeyExW(root_of(hive), wide_path.value().c_str(), 0, nullptr,
                                           REG_OPTION_NON_VOLATILE, KEY_WRITE | KEY_READ, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return registry_error(status);
  return std::unique_ptr<RegistryKey>(std::make_unique<Win32RegistryKey>(key));
}

}  // namespace md::win32
