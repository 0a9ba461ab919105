#pragma once

#include <string>
#include <string_view>

namespace md {

// Every text the native side shows itself, in one language. The program carries two
// fixed records (English and Chinese) and switches between them as a whole.
struct NativeTexts {
  std::string_view tray_show;
  std::string_view tray_open_in_browser;
  std::string_view tray_start;
  std::string_view tray_starting;
  std::string_view tray_stop;
  std::string_view tray_stopping;
  std::string_view tray_quit;
  std::string_view tray_uninstall;
  std::string_view uninstall_confirm_title;
  std::string_view uninstall_confirm_message;
  std::string_view uninstall_keep_title;
  std::string_view uninstall_keep_message;
  std::string_view tray_settings;
  std::string_view tray_launch_at_startup;
  std::string_view tray_language;
  std::string_view tray_help;
  std::string_view tray_about;
  std::string_view about_title;
  std::string_view about_version;
  std::string_view tray_check_updates;
  std::string_view tray_checking;
  std::string_view tray_show_log;
  std::string_view update_latest;
  std::string_view update_failed;
  std::string_view update_available;
  std::string_view reboot_required;
  std::string_view step_start_server;
  std::string_view step_run_installer;
  // Asking before an install script from an address that is not the product's own runs
  // with administrator rights; "%s" is the address.
  std::string_view script_consent_title;
  std::string_view script_consent_message;
  std::string_view script_consent_unencrypted;
  std::string_view script_consent_install;
  std::string_view script_consent_cancel;
  std::string_view script_declined;
  std::string_view script_not_web_address;
  // Machine policies: "%s" is the refused script's host.
  std::string_view script_host_not_allowed;
  std::string_view update_check_turned_off;
  std::string_view launch_at_login_turned_off;
  std::string_view launch_at_login_required;
};

// Exactly "zh" selects Chinese; every other code (including "ZH" and "zh-CN") English.
const NativeTexts& native_texts(std::string_view language);

// Replaces every "%s" of a table entry by `value`. The replacement runs once over the
// entry, so a "%s" inside `value` stays as it is.
std::string fill_placeholder(std::string_view entry, std::string_view value);

}  // namespace md
