#include "platform/win32/win32_power.hpp"

#include <windows.h>

#include <cstdint>
#include <thread>

#include <gtest/gtest.h>

namespace md::win32 {
namespace {

TEST(Win32Power, NoRequestNoState) { EXPECT_EQ(Win32Power().last_previous_state(), std::nullopt); }

// A request made on one thread and withdrawn on another act on the same execution state:
// the withdrawal sees the request as the state it replaces, although the thread that made
// the request has ended by then.
TEST(Win32Power, RequestsFromDifferentThreadsShareOneState) {
  constexpr auto kKeptAwake = static_cast<std::uint32_t>(ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED);
  Win32Power power;
  std::thread([&] { power.set_keep_awake(true); }).join();
  ASSERT_TRUE(power.last_previous_state().has_value());

  std::thread([&] { power.set_keep_awake(false); }).join();
  EXPECT_EQ(power.last_previous_state(), kKeptAwake);

  power.set_keep_awake(true);
  EXPECT_EQ(power.last_previous_state(), static_cast<std::uint32_t>(ES_CONTINUOUS));
}

}  // namespace
}  // namespace md::win32
