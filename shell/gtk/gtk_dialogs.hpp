#pragma once

#include <future>
#include <map>
#include <memory>
#include <string>

#include "core/ports/shell.hpp"
#include "core/util/result.hpp"

using GtkWidget = struct _GtkWidget;  // NOLINT(bugprone-reserved-identifier): the toolkit's type
using GtkWindow = struct _GtkWindow;  // NOLINT(bugprone-reserved-identifier): the toolkit's type

namespace md::gtk {

// The shell's message boxes: GTK message dialogs that do not block the UI thread. Each
// answer goes to its promise when a button is pressed or the box is closed. UI thread only.
class GtkDialogs {
 public:
  GtkDialogs() = default;
  ~GtkDialogs() = default;
  GtkDialogs(const GtkDialogs&) = delete;
  GtkDialogs& operator=(const GtkDialogs&) = delete;

  // Shows a box of `kind` over `parent` (null: in the middle of the screen). `answer` (may be
  // null: nobody waits) gets the button pressed.
  void show(GtkWindow* parent, DialogKind kind, const std::string& title, const std::string& message,
            std::shared_ptr<std::promise<DialogAnswer>> answer);
  // Nobody can answer any more: every open box is closed, its answer None.
  void close_all();

  // The signal handler of the boxes. Public only for it.
  struct Callbacks;

 private:
  struct OpenDialog;

  std::map<GtkWidget*, std::shared_ptr<std::promise<DialogAnswer>>> open_dialogs_;
};

// Opens a web address with the desktop's default handler of web addresses, else xdg-open.
Status open_web_address(const std::string& address);

}  // namespace md::gtk
