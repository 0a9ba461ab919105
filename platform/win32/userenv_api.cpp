/*
 * Fills a table of userenv.dll functions at the first call and shares it afterwards.
 */
#include "platform/win32/userenv_api.hpp"

#include "platform/win32/system_dll.hpp"

namespace md::win32 {
namespace {

SystemApi<UserEnvApi> load() {
  SystemApi<UserEnvApi> loaded;
  SystemDll dll("userenv.dll");
  // The && stops at the first missing function, so a partly filled table is not marked ok.
  loaded.ok = dll.find("CreateEnvironmentBlock", loaded.api.CreateEnvironmentBlock) &&
              dll.find("DestroyEnvironmentBlock", loaded.api.DestroyEnvironmentBlock) &&
              dll.find("GetUserProfileDirectoryW", loaded.api.GetUserProfileDirectoryW);
  loaded.error = dll.error();
  return loaded;
}

}  // namespace

const UserEnvApi* userenv_api(std::string* error) {
  static const SystemApi<UserEnvApi> loaded = load();
  return loaded.get(error);
}

}  // namespace md::win32
