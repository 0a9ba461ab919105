#include "platform/win32/win32_autostart.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include "win32/win32_test_support.hpp"

#include "platform/win32/win32_registry.hpp"

namespace md::win32 {
namespace {

// Each test uses a Run value of its own, so a real registration is never touched.
class Win32AutostartTest : public ::testing::Test {
 protected:
  Win32AutostartTest()
      : value_("MorrowdeskTest-" + std::to_string(::GetCurrentProcessId())),
        autostart_("C:\\Program Files\\Morrowdesk\\morrowdesk-installer.exe", value_) {}
  ~Win32AutostartTest() override { (void)autostart_.disable(); }

  std::optional<std::string> stored() {
    auto key = Win32Registry().open_read(Hive::CurrentUser, Win32Autostart::kRunKey);
    return key ? key->get_string(value_) : std::nullopt;
  }

  std::string value_;
  Win32Autostart autostart_;
};

TEST_F(Win32AutostartTest, EnableWritesQuotedPathAndDisableRemovesIt) {
  auto enabled = autostart_.is_enabled();
  ASSERT_TRUE(enabled);
  EXPECT_FALSE(enabled.value());

  ASSERT_TRUE(autostart_.enable());
  EXPECT_EQ(stored(), "\"C:\\Program Files\\Morrowdesk\\morrowdesk-installer.exe\"");
  EXPECT_TRUE(autostart_.is_enabled().value());
  ASSERT_TRUE(autostart_.enable()) << "enabling twice is fine";
  EXPECT_TRUE(autostart_.is_enabled().value());

  ASSERT_TRUE(autostart_.disable());
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_FALSE(autostart_.is_enabled().value());
}

TEST_F(Win32AutostartTest, DisableWhenNotEnabledSucceeds) {
  EXPECT_TRUE(autostart_.disable());
  EXPECT_TRUE(autostart_.disable());
  EXPECT_FALSE(autostart_.is_enabled().value());
}

TEST_F(Win32AutostartTest, ValueWrittenByOthersCountsAsEnabled) {
  auto key = Win32Registry().create_write(Hive::CurrentUser, Win32Autostart::kRunKey);
  ASSERT_TRUE(key);
  ASSERT_TRUE(key.value()->set_string(value_, "C:\\elsewhere.exe"));
  EXPECT_TRUE(autostart_.is_enabled().value());
}

TEST(Win32Autostart, ProductValueName) {
  EXPECT_STREQ(Win32Autostart::kValueName, "Morrowdesk");
  EXPECT_EQ(Win32Autostart("C:\\x y\\a.exe").command_line(), "\"C:\\x y\\a.exe\"");
}

}  // namespace
}  // namespace md::win32
