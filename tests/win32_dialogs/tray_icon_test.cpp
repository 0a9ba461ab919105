// The tray icon at a sign-in that races Explorer: an add that fails is retried on a timer,
// each time modifying first (a timed-out add may have succeeded), and the first failure is
// logged once.
#include "shell/win32/tray_icon.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace md::win32 {
namespace {

// The notification area as the test makes it answer: every call recorded, and a call
// succeeds when the test says so.
struct FakeArea {
  std::vector<std::string> calls;
  bool modify_works = false;
  bool add_works = false;

  TrayIcon::Notify notify() {
    return [this](DWORD message, NOTIFYICONDATAW* /*data*/) -> BOOL {
      switch (message) {
        case NIM_MODIFY:
          calls.emplace_back("modify");
          return modify_works ? TRUE : FALSE;
        case NIM_ADD:
          calls.emplace_back("add");
          return add_works ? TRUE : FALSE;
        case NIM_DELETE:
          calls.emplace_back("delete");
          return TRUE;
        default:
          calls.emplace_back("other");
          return FALSE;
      }
    };
  }
  std::vector<std::string> take() { return std::exchange(calls, {}); }
};

class TrayIconRetry : public ::testing::Test {
 protected:
  void SetUp() override {
    owner_ =
        ::CreateWindowExW(0, L"STATIC", L"Morrowdesk test", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(owner_, nullptr) << "no window: is there a display?";
  }
  void TearDown() override {
    if (owner_ != nullptr) ::DestroyWindow(owner_);
  }
  void create(TrayIcon& icon) {
    icon.create(owner_, WM_APP + 2, ::GetModuleHandleW(nullptr), 1, 96, {},
                [this](const std::string& line) { logged_.push_back(line); });
  }

  HWND owner_ = nullptr;
  std::vector<std::string> logged_;
};

TEST_F(TrayIconRetry, AFailedAddIsRetriedUntilItWorksAndLoggedOnce) {
  FakeArea area;
  TrayIcon icon(area.notify());
  create(icon);
  EXPECT_EQ(area.take(), (std::vector<std::string>{"modify", "add"}));
  EXPECT_FALSE(icon.shown());
  ASSERT_EQ(logged_.size(), 1U);
  EXPECT_NE(logged_[0].find("the tray icon could not be added"), std::string::npos) << logged_[0];

  icon.retry_timer_elapsed();
  EXPECT_EQ(area.take(), (std::vector<std::string>{"modify", "add"}));
  // The add that timed out went through after all: the modify finds the icon.
  area.modify_works = true;
  icon.retry_timer_elapsed();
  EXPECT_EQ(area.take(), (std::vector<std::string>{"modify"}));
  EXPECT_TRUE(icon.shown());
  icon.retry_timer_elapsed();  // a late tick changes nothing
  EXPECT_TRUE(area.take().empty());
  EXPECT_EQ(logged_.size(), 1U);
}

TEST_F(TrayIconRetry, RetriesStopAfterAMinuteAndTaskbarCreatedTriesAgain) {
  FakeArea area;
  TrayIcon icon(area.notify());
  create(icon);
  area.take();
  for (int i = 0; i < TrayIcon::kRetries; ++i) icon.retry_timer_elapsed();
  EXPECT_EQ(area.take().size(), 2U * TrayIcon::kRetries);
  icon.retry_timer_elapsed();
  EXPECT_TRUE(area.take().empty()) << "retries go on past a minute";
  EXPECT_EQ(TrayIcon::kRetries * TrayIcon::kRetryIntervalMs, 60000U);

  area.add_works = true;
  icon.readd();
  EXPECT_EQ(area.take(), (std::vector<std::string>{"modify", "add"}));
  EXPECT_TRUE(icon.shown());
  EXPECT_EQ(logged_.size(), 1U);
  icon.destroy();
  EXPECT_EQ(area.take(), (std::vector<std::string>{"delete"}));
}

}  // namespace
}  // namespace md::win32
