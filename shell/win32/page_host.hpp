#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

namespace md::win32 {

// What the main window shows: the page in a web view, or a plain note where there is none.
// Created and used on the UI thread only.
class PageHost {
 public:
  struct Events {
    // A message the page posted: the address of the document that sent it and its text.
    std::function<void(const std::string& source, const std::string& text)> message;
    // A new document started loading: the listeners of the old one are gone.
    std::function<void()> document_started;
    // A web address the page asked to open (a link, a new window): for the browser.
    std::function<void(const std::string& url)> open_in_browser;
    // The web view could not be made after all: the window now shows the note, whose text
    // (UTF-8) is also written to standard error.
    std::function<void(const std::string& note)> page_unavailable;
  };

  virtual ~PageHost() = default;
  // Whether this host shows (or is still bringing up) the page; false for the note.
  [[nodiscard]] virtual bool shows_page() const = 0;
  // The window's client area changed (a resize, a DPI change).
  virtual void resize(const RECT& bounds) = 0;
  // The window was shown, or hidden or minimised: a hidden page draws nothing.
  virtual void set_visible(bool visible) = 0;
  // The window moved on the screen (the web view places its popups from it).
  virtual void parent_moved() = 0;
  // The window got the keyboard focus.
  virtual void focus() = 0;
  // Sends one message (JSON text) to the page; dropped when no page is there.
  virtual void post(const std::string& json) = 0;
  // After the host gave up and shows its note: brings the web view up again from the start
  // (the runtime looked up afresh). False when there was nothing to start again.
  virtual bool start_again() { return false; }
};

struct PageHostOptions {
  HWND window = nullptr;
  // Run in every new document before its own scripts.
  std::string bridge_script;
  // The web view's profile (local storage keeps the page's language). Empty: the folder the
  // program owns under the machine's program data (see webview2_data_folder()).
  std::wstring data_folder;
  // Developer tools in the web view (builds configured for tests only).
  bool dev_tools = false;
  // How long the web view may take to come up, from the first attempt to the first page
  // loaded, before the window shows a note instead.
  unsigned creation_timeout_ms = 30000;
};

// The web view (WebView2, found and loaded from the installed runtime by this program).
std::unique_ptr<PageHost> create_page_host(const PageHostOptions& options, PageHost::Events events);

// A note in the window's own controls, telling the user why there is no page.
std::unique_ptr<PageHost> create_note_host(HWND window, const std::wstring& text);

}  // namespace md::win32
