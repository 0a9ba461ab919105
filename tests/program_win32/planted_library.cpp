// A library named like a system one (winhttp.dll) that someone put beside the program. When
// anything loads it, it says so on standard error and ends the process with code 97, so a
// run that loaded it cannot pass for one that did not.
#include <windows.h>

#include <cstdio>

extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) {
    std::fputs("planted library loaded\n", stderr);
    std::fflush(stderr);
    ::ExitProcess(97);
  }
  return TRUE;
}
