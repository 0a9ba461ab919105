#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "core/ports/tray_items.hpp"
#include "core/util/json_fwd.hpp"
#include "core/util/result.hpp"

namespace md {

enum class WindowAction { Show, Unminimize, Focus, Hide };

// The name of a window action in the headless protocol: "show", "unminimize", "focus", "hide".
constexpr std::string_view window_action_name(WindowAction action) {
  switch (action) {
    case WindowAction::Show:
      return "show";
    case WindowAction::Unminimize:
      return "unminimize";
    case WindowAction::Focus:
      return "focus";
    case WindowAction::Hide:
      return "hide";
  }
  return "show";
}
enum class DialogKind { Info, OkCancel, YesNo };
enum class DialogAnswer { Ok, Cancel, Yes, No, None };

// A question whose "yes" lets something run with administrator rights: the accepting button
// names what it does, the other one is the default, and the accepting one can only be
// pressed after a short delay, so that a keystroke meant for another window cannot answer it.
struct Confirmation {
  std::string title;
  std::string message;
  std::string accept_label;
  std::string cancel_label;
  std::chrono::milliseconds accept_delay{0};
};

// What core asks of the desktop shell. Every member may be called from any thread
// unless it says otherwise; the shell keeps the order of calls made by one thread.
class Shell {
 public:
  virtual ~Shell() = default;
  // Sends an event to every listener of the page.
  virtual void emit(std::string_view event, const Json& payload) = 0;
  // Creates the tray icon `main` (once, in the set-up step).
  virtual void create_tray() = 0;
  // Replaces the tray icon's menu; does nothing when there is no tray icon yet.
  virtual void set_tray_menu(const TrayMenu& menu) = 0;
  [[nodiscard]] virtual bool has_main_window() const = 0;
  virtual void window(WindowAction action) = 0;
  // Shows a native message box and waits for its answer (never call on the UI thread).
  virtual DialogAnswer ask(DialogKind kind, std::string_view title, std::string_view message) = 0;
  // Asks a Confirmation and waits: Ok when accepted. Where the shell has no dialog of its
  // own for it, an OK/Cancel message box with the title and the message.
  virtual DialogAnswer confirm(const Confirmation& question) {
    return ask(DialogKind::OkCancel, question.title, question.message);
  }
  // Shows an information box without waiting for it.
  virtual void inform(std::string_view title, std::string_view message) = 0;
  // Opens an address in the user's default browser.
  virtual Status open_url(std::string_view url) = 0;
  // Runs the orderly exit and ends the program with `code`.
  virtual void request_exit(int code) = 0;
  // Queues work for the UI thread; tasks run one at a time in the order queued.
  virtual void post_ui(std::function<void()> task) = 0;
};

}  // namespace md
