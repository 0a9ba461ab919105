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
    // The web view could not be made after all: the window now shows the note.
    std::function<void()> page_unavailable;
  };

  virtual ~PageHost() = default;
  // Whether this host shows (or is still bringing up) the page; false for the note.
  [[nodiscard]] virtual bool shows_page() const = 0;
  // The window's client area changed.
  virtual void resize(const RECT& bounds) = 0;
  // The window got the keyboard focus.
  virtual void focus() = 0;
  // Sends one message (JSON text) to the page; dropped when no page is there.
  virtual void post(const std::string& json) = 0;
};

struct PageHostOptions {
  HWND window = nullptr;
  // Run in every new document before its own scripts.
  std::string bridge_script;
};

// The web view when this build has one; the note otherwise.
std::unique_ptr<PageHost> create_page_host(const PageHostOptions& options, PageHost::Events events);

// A note in the window's own controls, telling the user why there is no page.
std::unique_ptr<PageHost> create_note_host(HWND window, const std::wstring& text);

// The note of a build made without the web view.
extern const wchar_t* const kNoWebViewNote;

}  // namespace md::win32
