#pragma once

// The user-environment functions of userenv.dll, loaded from the system folder when first
// used (see system_dll.hpp: it is not one of the known DLLs).

#include <windows.h>

#include <string>

namespace md::win32 {

struct UserEnvApi {
  // BOOL CreateEnvironmentBlock(LPVOID* environment, HANDLE token, BOOL inherit): the
  // variables a new process of `token`'s user starts with (the user's own and the system's).
  using CreateEnvironmentBlockFn = BOOL(WINAPI*)(LPVOID*, HANDLE, BOOL);
  using DestroyEnvironmentBlockFn = BOOL(WINAPI*)(LPVOID);
  // BOOL GetUserProfileDirectoryW(HANDLE token, LPWSTR folder, LPDWORD size).
  using GetUserProfileDirectoryFn = BOOL(WINAPI*)(HANDLE, LPWSTR, LPDWORD);
  CreateEnvironmentBlockFn CreateEnvironmentBlock = nullptr;
  DestroyEnvironmentBlockFn DestroyEnvironmentBlock = nullptr;
  GetUserProfileDirectoryFn GetUserProfileDirectoryW = nullptr;
};

// The functions, loaded once from the system folder; null when the library or one of them
// cannot be had, `error` then saying why. Any thread.
const UserEnvApi* userenv_api(std::string* error = nullptr);

}  // namespace md::win32
