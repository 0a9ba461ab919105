/*
 * Holds the two language records and fills values into their entries. native_texts picks a whole
 * record by language code, and the caller passes one of its entries to fill_placeholder when that
 * entry contains "%s". Both records are compile-time constants whose views point at string
 * literals, so references and views taken from them stay valid for the life of the program. A
 * caller that keeps a record across a language change goes on showing the old language until it
 * asks again.
 */
#include "core/text/native_texts.hpp"

namespace md {
namespace {

// Designated initializers must follow the order in which NativeTexts declares its fields. A field
// left out here still compiles and becomes an empty text, so a new field needs an entry in both
// records.
constexpr NativeTexts kEnglish{
    .tray_show = "Show",
    .tray_open_in_browser = "Open in Browser",
    .tray_start = "Start",
    .tray_starting = "Starting...",
    .tray_stop = "Stop",
    .tray_stopping = "Stopping...",
    .tray_quit = "Quit",
    .tray_uninstall = "Uninstall",
    .uninstall_confirm_title = "Are you sure you want to uninstall Morrowdesk?",
    .uninstall_confirm_message = "You can reinstall it anytime using this installer.",
    .uninstall_keep_title = "Do you want to keep your configuration files and data?",
    .uninstall_keep_message = "If you choose to delete, please backup ~/.kestro/ directory first if needed.",
    .tray_settings = "Settings",
    .tray_launch_at_startup = "Launch at Startup",
    .tray_language = "Language",
    .tray_help = "Help",
    .tray_about = "About",
    .about_title = "About Morrowdesk",
    .about_version = "Version: %s",
    .tray_check_updates = "Check for Updates",
    .tray_checking = "Checking...",
    .tray_show_log = "Show Log",
    .update_latest = "You're already on the latest version (%s).",
    .update_failed = "Failed to check for updates: %s",
    .update_available = "New version %s is available. Your browser will open the download page.",
    .reboot_required = "Restart required. Please click the Restart Now button on the right to continue installation.",
    .step_start_server = "Starting server",
    .step_run_installer = "Running installer",
    .script_consent_title = "Run an install script from this address?",
    .script_consent_message =
        "Morrowdesk was asked to download this install script and run it with administrator "
        "rights:\n\n%s\n\nThis address is not one of Morrowdesk's own. Choose Install only "
        "if you trust it and know where it came from.",
    .script_consent_unencrypted =
        "The address is not encrypted (http:): anyone on the network could change the "
        "script on its way to this computer.",
    .script_consent_install = "Install",
    .script_consent_cancel = "Cancel",
    .script_declined = "The install script was not run: its address was not confirmed.",
    .script_not_web_address = "The install script address is not a web address: %s",
    .script_host_not_allowed = "The install script address is not allowed on this computer: %s",
    .update_check_turned_off = "Checking for updates is turned off on this computer by its administrator.",
    .launch_at_login_turned_off = "Launch at login is turned off on this computer by its administrator.",
    .launch_at_login_required = "Launch at login is required on this computer by its administrator.",
};

// Each entry that has a "%s" in the English record has one here as well. If a translation dropped
// it, fill_placeholder would leave the value out without any error. The consent message also
// quotes the label in script_consent_install, so the two have to change together.
constexpr NativeTexts kChinese{
    .tray_show = "显示窗口",
    .tray_open_in_browser = "在浏览器中打开",
    .tray_start = "启动服务",
    .tray_starting = "启动中...",
    .tray_stop = "停止服务",
    .tray_stopping = "停止中...",
    .tray_quit = "退出",
    .tray_uninstall = "卸载",
    .uninstall_confirm_title = "确定要卸载 Morrowdesk 吗？",
    .uninstall_confirm_message = "卸载后您仍可以随时通过本安装器重新安装。",
    .uninstall_keep_title = "是否保留配置文件和数据？",
    .uninstall_keep_message = "如果选择删除，请先备份 ~/.kestro/ 目录中的重要数据。",
    .tray_settings = "设置",
    .tray_launch_at_startup = "开机自启",
    .tray_language = "语言",
    .tray_help = "帮助",
    .tray_about = "关于",
    .about_title = "关于 Morrowdesk",
    .about_version = "版本: %s",
    .tray_check_updates = "检查更新",
    .tray_checking = "检查中...",
    .tray_show_log = "显示日志",
    .update_latest = "已是最新版本（%s）",
    .update_failed = "检查更新失败：%s",
    .update_available = "发现新版本 %s，即将打开浏览器下载页面。",
    .reboot_required = "需要重启电脑，请点击右侧立即重启按钮以继续安装。",
    .step_start_server = "启动服务",
    .step_run_installer = "运行安装程序",
    .script_consent_title = "要运行来自此地址的安装脚本吗？",
    .script_consent_message =
        "Morrowdesk 将下载此安装脚本并以管理员权限运行：\n\n%s\n\n此地址不属于 Morrowdesk。"
        "只有在您信任它并清楚其来源时，才选择“安装”。",
    .script_consent_unencrypted = "此地址未加密（http:），网络上的任何人都可能在传输途中篡改脚本。",
    .script_consent_install = "安装",
    .script_consent_cancel = "取消",
    .script_declined = "安装脚本未运行：其地址未获确认。",
    .script_not_web_address = "安装脚本地址不是网址：%s",
    .script_host_not_allowed = "此计算机不允许使用该安装脚本地址：%s",
    .update_check_turned_off = "此计算机的管理员已关闭检查更新。",
    .launch_at_login_turned_off = "此计算机的管理员已关闭开机启动。",
    .launch_at_login_required = "此计算机的管理员要求开机启动。",
};

}  // namespace

// The comparison is exact, so an empty or unknown code also gets a complete record, the English
// one.
const NativeTexts& native_texts(std::string_view language) { return language == "zh" ? kChinese : kEnglish; }

// Copies the entry piece by piece, putting the value where each "%s" stood. With "Version: %s" and
// "1.2", the marker is found at 9, "Version: " and "1.2" are appended, pos becomes 11 and the
// remaining tail is empty. An entry without a marker comes back unchanged, and a percent sign not
// followed by "s" is ordinary text.
std::string fill_placeholder(std::string_view entry, std::string_view value) {
  std::string out;
  // Enough for an entry with one marker; with more of them the string may have to grow.
  out.reserve(entry.size() + value.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = entry.find("%s", pos);
    if (hit == std::string_view::npos) break;
    out.append(entry.substr(pos, hit - pos));
    out.append(value);
    // Steps over the two marker bytes in the entry. The search never looks at out, which is why a
    // "%s" brought in by the value is not replaced.
    pos = hit + 2;
  }
  out.append(entry.substr(pos));
  return out;
}

}  // namespace md
