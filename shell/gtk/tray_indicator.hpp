#pragma once

#include <functional>
#include <string>

#include "core/ports/tray_items.hpp"

using AppIndicator = struct _AppIndicator;  // NOLINT(bugprone-reserved-identifier): the toolkit's type
using GtkWidget = struct _GtkWidget;        // NOLINT(bugprone-reserved-identifier): the toolkit's type

namespace md::gtk {

// The tray icon: an Ayatana AppIndicator. Where no StatusNotifier host runs, the indicator
// falls back by itself to an XEmbed tray icon (GtkStatusIcon). Its menu is rebuilt whole
// from core's model each time. UI thread only.
class TrayIndicator {
 public:
  using Click = std::function<void(const std::string& id)>;

  TrayIndicator() = default;
  ~TrayIndicator();
  TrayIndicator(const TrayIndicator&) = delete;
  TrayIndicator& operator=(const TrayIndicator&) = delete;

  // Creates the icon from the image file at `icon_path`; menu clicks go to `on_click`.
  void create(const std::string& icon_path, Click on_click);
  [[nodiscard]] bool exists() const { return indicator_ != nullptr; }

  // Replaces the menu. A menu that is open at that moment stays as it is until it closes.
  void set_menu(const TrayMenu& menu);

  void destroy();

 private:
  GtkWidget* build_menu(const std::vector<TrayItem>& items);

  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  Click on_click_;
};

}  // namespace md::gtk
