// The question asked before an install script from an unknown address runs: a task dialog
// owned by the program's window, Cancel as the default, Install only after the delay.
#include "shell/win32/confirmation_dialog.hpp"

#include <commctrl.h>

#include <chrono>

#include <gtest/gtest.h>

namespace md::win32 {
namespace {

using namespace std::chrono_literals;

constexpr UINT_PTR kPollTimer = 0x4d44;

// What the dialog looked like when it appeared.
struct Seen {
  HWND owner = nullptr;
  bool install_enabled = true;
  UINT default_button = 0;
};

Confirmation question(std::chrono::milliseconds delay) {
  return Confirmation{.title = "Run an install script from this address?",
                      .message = "https://get.example.org/install.ps1",
                      .accept_label = "Install",
                      .cancel_label = "Cancel",
                      .accept_delay = delay};
}

class ConfirmationDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    // Not shown: Wine waits for a window manager (there is none on the test's display)
    // whenever a shown window is hidden or destroyed. Ownership does not need it shown.
    owner_ = ::CreateWindowExW(0, L"STATIC", L"Morrowdesk test", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr, nullptr,
                               nullptr, nullptr);
    ASSERT_NE(owner_, nullptr) << "no window: is there a display?";
  }
  void TearDown() override {
    if (owner_ != nullptr) ::DestroyWindow(owner_);
  }

  static Seen look_at(HWND dialog) {
    Seen seen;
    seen.owner = ::GetWindow(dialog, GW_OWNER);
    seen.install_enabled = ::IsWindowEnabled(::GetDlgItem(dialog, IDOK)) != FALSE;
    seen.default_button = LOWORD(::SendMessageW(dialog, DM_GETDEFID, 0, 0));
    return seen;
  }

  HWND owner_ = nullptr;
};

TEST_F(ConfirmationDialog, IsOwnedByTheProgramsWindowAndCancelIsTheDefault) {
  Seen seen;
  const DialogAnswer answer = show_confirmation(owner_, question(60s), [&seen](HWND dialog) {
    seen = look_at(dialog);
    ::PostMessageW(dialog, TDM_CLICK_BUTTON, IDCANCEL, 0);
  });
  EXPECT_EQ(answer, DialogAnswer::Cancel);
  EXPECT_EQ(seen.owner, owner_);
  EXPECT_FALSE(seen.install_enabled) << "Install waits for the delay";
  EXPECT_EQ(seen.default_button, static_cast<UINT>(IDCANCEL));
}

TEST_F(ConfirmationDialog, TheCloseButtonAndEscapeCancel) {
  const DialogAnswer answer = show_confirmation(
      owner_, question(0ms), [](HWND dialog) { ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0); });
  EXPECT_EQ(answer, DialogAnswer::Cancel);
}

TEST_F(ConfirmationDialog, InstallCanBePressedOnceTheDelayHasPassed) {
  // The dialog's own thread polls until Install is enabled and presses it; after ten
  // seconds it gives up and cancels, which fails the test.
  static int polls = 0;
  polls = 0;
  const DialogAnswer answer = show_confirmation(owner_, question(300ms), [](HWND dialog) {
    ::SetTimer(dialog, kPollTimer, 50, [](HWND window, UINT, UINT_PTR, DWORD) {
      HWND install = ::GetDlgItem(window, IDOK);
      if (::IsWindowEnabled(install) != FALSE) {
        ::KillTimer(window, kPollTimer);
        ::PostMessageW(window, TDM_CLICK_BUTTON, IDOK, 0);
      } else if (++polls > 200) {
        ::KillTimer(window, kPollTimer);
        ::PostMessageW(window, TDM_CLICK_BUTTON, IDCANCEL, 0);
      }
    });
  });
  EXPECT_EQ(answer, DialogAnswer::Ok);
  EXPECT_GT(polls, 0) << "Install was pressable at once";
}

}  // namespace
}  // namespace md::win32
