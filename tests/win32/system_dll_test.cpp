/*
 * Checks that SystemDll resolves an exported function to its real address, and that one failed
 * load or lookup makes the object keep failing with the same error text.
 */
#include "platform/win32/system_dll.hpp"

#include <string>

#include <gtest/gtest.h>

namespace md::win32 {
namespace {

using GetTickCountFn = ULONGLONG(WINAPI*)();

TEST(SystemDll, FindsTheFunctionsOfALibraryOfTheSystemFolder) {
  SystemDll dll("kernel32.dll");
  GetTickCountFn tick = nullptr;
  ASSERT_TRUE(dll.find("GetTickCount64", tick)) << dll.error();
  EXPECT_EQ(reinterpret_cast<void*>(tick), reinterpret_cast<void*>(&::GetTickCount64));
  EXPECT_EQ(dll.error(), "");
}

// The first cause is the one told, and every lookup after it fails.
TEST(SystemDll, NamesWhatIsMissing) {
  struct Case {
    const char* library;
    const char* function;
    const char* says;
  };
  for (const Case& c : {Case{"kernel32.dll", "NoSuchFunctionHere", "kernel32.dll has no NoSuchFunctionHere"},
                        Case{"morrowdesk-absent.dll", "GetTickCount64",
                             "morrowdesk-absent.dll cannot be loaded from the system folder"}}) {
    SystemDll dll(c.library);
    GetTickCountFn tick = nullptr;
    EXPECT_FALSE(dll.find(c.function, tick)) << c.library;
    EXPECT_EQ(tick, nullptr);
    // rfind from position 0 can match only at the start, so the message may go on after the
    // expected prefix.
    EXPECT_EQ(dll.error().rfind(c.says, 0), 0U) << dll.error();
    const std::string first = dll.error();
    // For kernel32.dll this name does exist, as the first test shows, so only the earlier failure
    // can make the lookup fail.
    EXPECT_FALSE(dll.find("GetTickCount64", tick)) << c.library;
    EXPECT_EQ(tick, nullptr);
    EXPECT_EQ(dll.error(), first);
  }
}

}  // namespace
}  // namespace md::win32
