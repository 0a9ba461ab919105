#include "platform/win32/winhttp_api.hpp"

#include <mutex>

#include "platform/win32/win32_text.hpp"

namespace md::win32 {
namespace {

template <typename Function>
bool find(HMODULE module, const char* name, Function& function, std::string& error) {
  function = reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
  if (function == nullptr) error = std::string("winhttp.dll has no ") + name + ": " + last_error_text();
  return function != nullptr;
}

struct Loaded {
  WinHttpApi api;
  std::string error;
  bool ok = false;
};

Loaded load() {
  Loaded loaded;
  HMODULE module = ::LoadLibraryExW(L"winhttp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) {
    loaded.error = "winhttp.dll cannot be loaded from the system folder: " + last_error_text();
    return loaded;
  }
  WinHttpApi& api = loaded.api;
  std::string& error = loaded.error;
  // The lookups stop at the first missing function, which the error names.
  const bool all =
      find(module, "WinHttpAddRequestHeaders", api.AddRequestHeaders, error) &&
      find(module, "WinHttpCloseHandle", api.CloseHandle, error) &&
      find(module, "WinHttpConnect", api.Connect, error) && find(module, "WinHttpCrackUrl", api.CrackUrl, error) &&
      find(module, "WinHttpGetIEProxyConfigForCurrentUser", api.GetIEProxyConfigForCurrentUser, error) &&
      find(module, "WinHttpGetProxyForUrl", api.GetProxyForUrl, error) &&
      find(module, "WinHttpOpen", api.Open, error) && find(module, "WinHttpOpenRequest", api.OpenRequest, error) &&
      find(module, "WinHttpQueryHeaders", api.QueryHeaders, error) &&
      find(module, "WinHttpReadData", api.ReadData, error) &&
      find(module, "WinHttpReceiveResponse", api.ReceiveResponse, error) &&
      find(module, "WinHttpSendRequest", api.SendRequest, error) &&
      find(module, "WinHttpSetOption", api.SetOption, error) &&
      find(module, "WinHttpSetStatusCallback", api.SetStatusCallback, error) &&
      find(module, "WinHttpSetTimeouts", api.SetTimeouts, error);
  // The library stays loaded for the life of the process.
  loaded.ok = all;
  return loaded;
}

}  // namespace

const WinHttpApi* winhttp_api(std::string* error) {
  static const Loaded loaded = load();
  if (!loaded.ok) {
    if (error != nullptr) *error = loaded.error;
    return nullptr;
  }
  return &loaded.api;
}

}  // namespace md::win32
