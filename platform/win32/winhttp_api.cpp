/*
 * Resolves the WinHTTP functions by name on the first call and keeps the filled table for the rest
 * of the process. The lookups write straight into the table that is returned, and the outcome and
 * the library's error text travel with it, so a caller gets either the whole table or the reason
 * there is none.
 */
#include "platform/win32/winhttp_api.hpp"

#include "platform/win32/system_dll.hpp"

namespace md::win32 {
namespace {

SystemApi<WinHttpApi> load() {
  SystemApi<WinHttpApi> loaded;
  SystemDll dll("winhttp.dll");
  WinHttpApi& api = loaded.api;
  // The lookups stop at the first missing function, which the error names.
  loaded.ok =
      dll.find("WinHttpAddRequestHeaders", api.AddRequestHeaders) && dll.find("WinHttpCloseHandle", api.CloseHandle) &&
      dll.find("WinHttpConnect", api.Connect) && dll.find("WinHttpCrackUrl", api.CrackUrl) &&
      dll.find("WinHttpGetIEProxyConfigForCurrentUser", api.GetIEProxyConfigForCurrentUser) &&
      dll.find("WinHttpGetProxyForUrl", api.GetProxyForUrl) && dll.find("WinHttpOpen", api.Open) &&
      dll.find("WinHttpOpenRequest", api.OpenRequest) && dll.find("WinHttpQueryAuthSchemes", api.QueryAuthSchemes) &&
      dll.find("WinHttpQueryHeaders", api.QueryHeaders) && dll.find("WinHttpReadData", api.ReadData) &&
      dll.find("WinHttpReceiveResponse", api.ReceiveResponse) && dll.find("WinHttpSendRequest", api.SendRequest) &&
      dll.find("WinHttpSetCredentials", api.SetCredentials) && dll.find("WinHttpSetOption", api.SetOption) &&
      dll.find("WinHttpSetStatusCallback", api.SetStatusCallback) && dll.find("WinHttpSetTimeouts", api.SetTimeouts);
  loaded.error = dll.error();
  return loaded;
}

}  // namespace

const WinHttpApi* winhttp_api(std::string* error) {
  // Initialised once even when threads race here. A failed load is kept too: later calls get the
  // same answer, and nothing is looked up again.
  static const SystemApi<WinHttpApi> loaded = load();
  return loaded.get(error);
}

}  // namespace md::win32
