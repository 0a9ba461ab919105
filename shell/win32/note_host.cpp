// The window's content where no web view can show the page: one static text, centred.
#include <windows.h>

#include "shell/win32/page_host.hpp"

namespace md::win32 {
namespace {

constexpr int kMargin = 32;

class NoteHost final : public PageHost {
 public:
  NoteHost(HWND window, const std::wstring& text)
      : label_(::CreateWindowExW(0, L"STATIC", text.c_str(), WS_CHILD | WS_VISIBLE | SS_CENTER | SS_NOPREFIX, 0, 0, 0,
                                 0, window, nullptr, ::GetModuleHandleW(nullptr), nullptr)) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0) != FALSE) {
      font_ = ::CreateFontIndirectW(&metrics.lfMessageFont);
    }
    if (label_ != nullptr && font_ != nullptr) {
      ::SendMessageW(label_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    }
    RECT bounds{};
    ::GetClientRect(window, &bounds);
    NoteHost::resize(bounds);
  }
  ~NoteHost() override {
    if (label_ != nullptr) ::DestroyWindow(label_);
    if (font_ != nullptr) ::DeleteObject(font_);
  }
  NoteHost(const NoteHost&) = delete;
  NoteHost& operator=(const NoteHost&) = delete;

  [[nodiscard]] bool shows_page() const override { return false; }

  void resize(const RECT& bounds) override {
    if (label_ == nullptr) return;
    const int width = bounds.right - bounds.left - 2 * kMargin;
    const int height = bounds.bottom - bounds.top - 2 * kMargin;
    // Upper third of the window, the text wrapping at its width.
    ::MoveWindow(label_, bounds.left + kMargin, bounds.top + kMargin + height / 4, width > 0 ? width : 0,
                 height > 0 ? height / 2 : 0, TRUE);
  }

  void set_visible(bool /*visible*/) override {}
  void parent_moved() override {}
  void focus() override {}
  void post(const std::string& /*json*/) override {}

 private:
  HWND label_ = nullptr;
  HFONT font_ = nullptr;
};

}  // namespace

std::unique_ptr<PageHost> create_note_host(HWND window, const std::wstring& text) {
  return std::make_unique<NoteHost>(window, text);
}

}  // namespace md::win32
