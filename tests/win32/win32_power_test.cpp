#include "platform/win32/win32_power.hpp"

#include <windows.h>

#include <thread>

#include <gtest/gtest.h>

namespace md::win32 {
namespace {

TEST(Win32Power, NoRequestNoState) { EXPECT_EQ(Win32Power().last_previous_state(), std::nullopt); }

// A request made on one thread and withdrawn on another act on the same execution state:
// the withdrawal sees the request as the state it replaces, although the thread that made
// the request has ended by then.
TEST(Win32Power, RequestsFromDifferentThreadsShareOneState) {
  Win32Power power;
  constexpr std::uint32_t keep_awake = kEsContinuous | kEsSystemRequired | kEsDisplayRequired;
  std::thread([&] { power.set_execution_state(keep_awake); }).join();
  ASSERT_TRUE(power.last_previous_state().has_value());

  std::thread([&] { power.set_execution_state(kEsContinuous); }).join();
  EXPECT_EQ(power.last_previous_state(), keep_awake);

  power.set_execution_state(keep_awake);
  EXPECT_EQ(power.last_previous_state(), kEsContinuous);
}

TEST(Win32Power, FlagsHaveTheSystemValues) {
  EXPECT_EQ(kEsContinuous, static_cast<std::uint32_t>(ES_CONTINUOUS));
  EXPECT_EQ(kEsSystemRequired, static_cast<std::uint32_t>(ES_SYSTEM_REQUIRED));
  EXPECT_EQ(kEsDisplayRequired, static_cast<std::uint32_t>(ES_DISPLAY_REQUIRED));
}

}  // namespace
}  // namespace md::win32
