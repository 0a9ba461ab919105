/*
 * Shows the tray icon and turns the menu description into GTK widgets, reporting a click as the id
 * of the chosen item. create() comes first, since set_menu() does nothing without an indicator.
 * Each set_menu() builds a whole new menu, installs it and retires the old one, at once or after
 * it closes.
 */
#include "shell/gtk/tray_indicator.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "core/context/product.hpp"

namespace md::gtk {
namespace {

// The id of a clicked item travels with the item.
constexpr const char* kItemIdKey = "morrowdesk-tray-id";

// `user_data` is the address of the indicator's on_click_, so a click uses the callback stored
// there at that moment. An empty callback is skipped, since calling it would throw.
void on_item_activate(GtkMenuItem* item, gpointer user_data) {
  const auto* click = static_cast<const TrayIndicator::Click*>(user_data);
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemIdKey));
  if (id != nullptr && *click) (*click)(id);
}

// A replaced menu that is still open is destroyed once it closes.
void destroy_when_hidden(GtkWidget* menu) {
  if (!gtk_widget_get_visible(menu)) {
    gtk_widget_destroy(menu);
    g_object_unref(menu);
    return;
  }
  g_signal_connect(menu, "hide", G_CALLBACK(+[](GtkWidget* hidden, gpointer) {
                     // Put off to an idle callback because the menu is still in the middle of its
                     // own "hide" signal here, and the click that closed it may not have been
                     // delivered yet.
                     g_idle_add_full(
                         G_PRIORITY_DEFAULT_IDLE,
                         [](gpointer widget) -> gboolean {
                           gtk_widget_destroy(static_cast<GtkWidget*>(widget));
                           g_object_unref(widget);
                           return G_SOURCE_REMOVE;
                         },
                         hidden, nullptr);
                   }),
                   nullptr);
}

}  // namespace

TrayIndicator::~TrayIndicator() { destroy(); }

// A second call while the icon exists is ignored, its new callback included.
void TrayIndicator::create(const std::string& icon_path, Click on_click) {
  if (indicator_ != nullptr) return;
  on_click_ = std::move(on_click);
  indicator_ = app_indicator_new(std::string(kAppIdentifier).c_str(), icon_path.c_str(),
                                 APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
}

// Calls itself for submenus. The menu comes back with a floating reference, which the parent item
// or set_menu() takes over.
GtkWidget* TrayIndicator::build_menu(const std::vector<TrayItem>& items) {
  GtkWidget* menu = gtk_menu_new();
  for (const TrayItem& entry : items) {
    GtkWidget* item = nullptr;
    // An entry that opens a submenu gets neither id nor handler, so choosing it reports no click.
    if (entry.is_submenu()) {
      item = gtk_menu_item_new_with_label(entry.text.c_str());
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), build_menu(entry.children));
    } else {
      if (entry.checked.has_value()) {
        item = gtk_check_menu_item_new_with_label(entry.text.c_str());
        // Set before the handler is connected: a change of state activates the item.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), *entry.checked ? TRUE : FALSE);
      } else {
        item = gtk_menu_item_new_with_label(entry.text.c_str());
      }
      // The item owns this copy of the id and frees it when it goes, so the description need not
      // outlive the call.
      g_object_set_data_full(G_OBJECT(item), kItemIdKey, g_strdup(entry.id.c_str()), g_free);
      g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), &on_click_);
    }
    // Texts are shown as they are: no mnemonics, no accelerators.
    gtk_menu_item_set_use_underline(GTK_MENU_ITEM(item), FALSE);
    gtk_widget_set_sensitive(item, entry.enabled ? TRUE : FALSE);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  return menu;
}

void TrayIndicator::set_menu(const TrayMenu& menu) {
  if (indicator_ == nullptr) return;
  GtkWidget* fresh = build_menu(menu.items);
  // This reference belongs to menu_ and keeps the widget valid until it is released in
  // destroy_when_hidden() or destroy().
  g_object_ref_sink(fresh);
  // The new menu is installed before the old one is retired, so the indicator does not point at a
  // destroyed widget in between.
  app_indicator_set_menu(indicator_, GTK_MENU(fresh));
  GtkWidget* old = menu_;
  menu_ = fresh;
  if (old != nullptr) destroy_when_hidden(old);
}

// Both pointers are reset, so calling this again, as the destructor does, has no effect, and
// create() can make a new icon afterwards.
void TrayIndicator::destroy() {
  if (indicator_ != nullptr) {
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
    indicator_ = nullptr;
  }
  if (menu_ != nullptr) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
    menu_ = nullptr;
  }
}

}  // namespace md::gtk
