#include "platform/win32/userenv_api.hpp"

#include "platform/win32/win32_text.hpp"

namespace md::win32 {
namespace {

template <typename Function>
bool find(HMODULE module, const char* name, Function& function, std::string& error) {
  function = reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
  if (function == nullptr) error = std::string("userenv.dll has no ") + name + ": " + last_error_text();
  return function != nullptr;
}

struct Loaded {
  UserEnvApi api;
  std::string error;
  bool ok = false;
};

Loaded load() {
  Loaded loaded;
  HMODULE module = ::LoadLibraryExW(L"userenv.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) {
    loaded.error = "userenv.dll cannot be loaded from the system folder: " + last_error_text();
    return loaded;
  }
  // The library stays loaded for the life of the process.
  loaded.ok = find(module, "CreateEnvironmentBlock", loaded.api.CreateEnvironmentBlock, loaded.error) &&
              find(module, "DestroyEnvironmentBlock", loaded.api.DestroyEnvironmentBlock, loaded.error) &&
              find(module, "GetUserProfileDirectoryW", loaded.api.GetUserProfileDirectoryW, loaded.error);
  return loaded;
}

}  // namespace

const UserEnvApi* userenv_api(std::string* error) {
  static const Loaded loaded = load();
  if (!loaded.ok) {
    if (error != nullptr) *error = loaded.error;
    return nullptr;
  }
  return &loaded.api;
}

}  // namespace md::win32
