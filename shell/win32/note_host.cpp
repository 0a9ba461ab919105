// The window's content where no web view can show the page: one static text, centred.
#include <windows.h>

#include "shell/win32/page_host.hpp"

namespace md::win32 {
namespace {

constexpr int kMargin = 32;

class NoteHost final : public PageHost {
 public:
  NoteHost(HWND window, const std::wstring& text)
      : window_(window),
        label_(::CreateWindowExW(0, L"STATIC", text.c_str(), WS_CHILD | WS_VISIBLE | SS_CENTER | SS_NOPREFIX, 0, 0, 0,
                                 0, window, nullptr, ::GetModuleHandleW(nullptr), nullptr)) {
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

  // Also called after a change of DPI: the text and the margins follow the window's.
  void resize(const RECT& bounds) override {
    if (label_ == nullptr) return;
    const UINT dpi = ::GetDpiForWindow(window_);
    use_font_for(dpi == 0 ? USER_DEFAULT_SCREEN_DPI : dpi);
    const int margin = ::MulDiv(kMargin, static_cast<int>(dpi_), USER_DEFAULT_SCREEN_DPI);
    const int width = bounds.right - bounds.left - 2 * margin;
    const int height = bounds.bottom - bounds.top - 2 * margin;
    // Upper third of the window, the text wrapping at its width.
    ::MoveWindow(label_, bounds.left + margin, bounds.top + margin + height / 4, width > 0 ? width : 0,
                 height > 0 ? height / 2 : 0, TRUE);
  }

  void set_visible(bool /*visible*/) override {}
  void parent_moved() override {}
  void focus() override {}
  void post(const std::string& /*json*/) override {}

 private:
  // The system's message font at `dpi`, made again only when the DPI changes.
  void use_font_for(UINT dpi) {
    if (dpi == dpi_ && font_ != nullptr) return;
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (::SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi) == FALSE) return;
    HFONT font = ::CreateFontIndirectW(&metrics.lfMessageFont);
    if (font == nullptr) return;
    ::SendMessageW(label_, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    if (font_ != nullptr) ::DeleteObject(font_);
    font_ = font;
    dpi_ = dpi;
  }

  HWND window_;
  HWND label_ = nullptr;
  HFONT font_ = nullptr;
  UINT dpi_ = USER_DEFAULT_SCREEN_DPI;
};

}  // namespace

std::unique_ptr<PageHost> create_note_host(HWND window, const std::wstring& text) {
  return std::make_unique<NoteHost>(window, text);
}

}  // namespace md::win32
