// The page's own texts, English and Chinese, looked up by key in the current language.
// Values are plain text; `networkTroubleshoot` is a list of five lines and the "%s" of
// `uninstall_failed` is replaced by the native error text when it is shown.

export type Lang = "en" | "zh";

export interface Texts {
  statusInstalling: string;
  statusUninstalling: string;
  statusReboot: string;
  statusNotice: string;
  statusError: string;
  statusErrorUninstall: string;
  logWaiting: string;
  installPreparing: string;
  restartNow: string;
  retry: string;
  viewLog: string;
  helpDocs: string;
  contactSupport: string;
  reinstall: string;
  cancelUninstallReturn: string;
  errorOccurred: string;
  diskError: string;
  networkError: string;
  networkCheckFailed: string;
  checkingNetwork: string;
  uninstall_success: string;
  uninstall_failed: string;
  allSet: string;
  allSetSub: string;
  starting: string;
  startingSub: string;
  stopping: string;
  stoppingSub: string;
  running: string;
  runningSub: string;
  stopped: string;
  stoppedSub: string;
  openInBrowser: string;
  startServer: string;
  startingBtn: string;
  stopServer: string;
  stoppingBtn: string;
  customCmdTitle: string;
  /** Beside a setting an administrator's machine policy decides. */
  managed: string;
  managedHint: string;
  customCmdHint: string;
  customCmdPlaceholderWindows: string;
  customCmdConfirm: string;
  customCmdInvalidWindows: string;
  customCmdNoUrl: string;
  customCmdHelpTitle: string;
  customCmdHelpText: string;
  logTitle: string;
  logNotFound: string;
  refreshLog: string;
  logRefreshed: string;
  copyLog: string;
  logCopied: string;
  closeLog: string;
  revealInFinder: string;
  contactSupportTitle: string;
  contactSupportDesc: string;
  wechatLabel: string;
  wechatPlaceholder: string;
  emailLabel: string;
  emailPlaceholder: string;
  contactSubmit: string;
  contactSubmitting: string;
  contactSubmitted: string;
  contactCancel: string;
  networkTroubleshoot: readonly string[];
}

export type TextKey = Exclude<keyof Texts, "networkTroubleshoot">;

const en: Texts = {
  statusInstalling: "Installing...",
  statusUninstalling: "Uninstalling...",
  statusReboot: "Restart required",
  statusNotice: "Action required",
  statusError: "Installation failed",
  statusErrorUninstall: "Uninstall failed",
  logWaiting: "Getting things ready. This can take a moment...",
  installPreparing: "Checking your computer and getting things ready",
  restartNow: "Restart Now",
  retry: "Retry",
  viewLog: "View Log",
  helpDocs: "Help Docs",
  contactSupport: "Contact Support",
  reinstall: "Reinstall",
  cancelUninstallReturn: "Cancel uninstall and return",
  errorOccurred: "Installation or startup error. Check the command or restart. If it persists, copy the log and send to support.",
  diskError: "Not enough disk space on system drive. At least 4 GB of free space is required. Please free up some space and try again.",
  networkError: "Network error. Please check your internet connection and try again.",
  networkCheckFailed: "Network still unreachable. Please check your connection and try again.",
  checkingNetwork: "Checking network...",
  uninstall_success: "Uninstall completed successfully!",
  uninstall_failed: "Uninstall failed: %s",
  allSet: "You're all set!",
  allSetSub: "Everything is ready to go.",
  starting: "Starting server",
  startingSub: "Please wait while the service starts.",
  stopping: "Stopping server",
  stoppingSub: "Please wait while the service stops.",
  running: "Server is running",
  runningSub: "AI Agent is ready. Start chatting",
  stopped: "Server is stopped",
  stoppedSub: "Start the service to continue.",
  openInBrowser: "Open in Browser",
  startServer: "Start Server",
  startingBtn: "Starting...",
  stopServer: "Stop Server",
  stoppingBtn: "Stopping...",
  customCmdTitle: "Ready to install",
  managed: "Managed",
  managedHint: "Your organization decides where install scripts come from on this computer.",
  customCmdHint: "Paste your install command below to apply configuration.",
  customCmdPlaceholderWindows: "powershell -Command \"...\" -BrandName 'xxx' -CommandName 'xxx'",
  customCmdConfirm: "Start Install",
  customCmdInvalidWindows: "Invalid format. Please paste a PowerShell install command (powershell -Command ...).",
  customCmdNoUrl: "Could not find a script URL in the command. Please check your input and try again.",
  customCmdHelpTitle: "💡 No install command?",
  customCmdHelpText: "Please contact your brand provider for the installation command.",
  logTitle: "Server Log",
  logNotFound: "Log file not found",
  refreshLog: "Refresh Log",
  logRefreshed: "Refreshed",
  copyLog: "Copy Log",
  logCopied: "Log copied to clipboard",
  closeLog: "Close",
  revealInFinder: "Reveal in Finder",
  contactSupportTitle: "Contact Support",
  contactSupportDesc: "Leave your email and we'll get back to you as soon as possible.",
  wechatLabel: "WeChat ID",
  wechatPlaceholder: "Your WeChat ID",
  emailLabel: "Email",
  emailPlaceholder: "you@example.com",
  contactSubmit: "Submit",
  contactSubmitting: "Submitting...",
  contactSubmitted: "Submitted! We'll reach out to you soon.",
  contactCancel: "Close",
  networkTroubleshoot: [
    "Please try the following:",
    "1. Make sure your internet connection is working",
    "2. If you have a VPN enabled, try turning it off and retry",
    "3. If you have a firewall or security software, try disabling it temporarily",
    "4. Corporate network users: contact your IT admin to configure network proxy settings",
  ],
};

const zh: Texts = {
  statusInstalling: "安装中...",
  statusUninstalling: "卸载中...",
  statusReboot: "需要重启",
  statusNotice: "需要操作",
  statusError: "安装失败",
  statusErrorUninstall: "卸载失败",
  logWaiting: "正在准备安装，可能需要一点时间...",
  installPreparing: "正在检查你的电脑并准备安装",
  restartNow: "立即重启",
  retry: "重试",
  viewLog: "查看日志",
  helpDocs: "帮助文档",
  contactSupport: "联系支持",
  reinstall: "重新安装",
  cancelUninstallReturn: "取消卸载并返回",
  errorOccurred: "安装或启动服务出错，请检查命令或重启电脑重试。如仍有问题，请复制日志发送给官方。",
  diskError: "系统盘空间不足，安装至少需要 4 GB 可用空间。请释放系统盘空间后重试。",
  networkError: "网络异常，请检查网络连接后重试。",
  networkCheckFailed: "网络仍不可用，请检查网络连接后重试。",
  checkingNetwork: "正在检测网络...",
  uninstall_success: "卸载成功！",
  uninstall_failed: "卸载失败：%s",
  allSet: "安装完成！",
  allSetSub: "一切就绪，可以开始使用了。",
  starting: "正在启动",
  startingSub: "服务启动中，请稍候...",
  stopping: "正在停止",
  stoppingSub: "服务停止中，请稍候...",
  running: "服务运行中",
  runningSub: "AI Agent 已就绪，开始对话吧",
  stopped: "服务已停止",
  stoppedSub: "启动服务后继续使用。",
  openInBrowser: "在浏览器中打开",
  startServer: "启动服务",
  startingBtn: "启动中...",
  stopServer: "停止服务",
  stoppingBtn: "停止中...",
  customCmdTitle: "准备安装",
  managed: "已托管",
  managedHint: "此计算机上安装脚本的来源由您的组织决定。",
  customCmdHint: "请粘贴您的安装命令以继续安装。",
  customCmdPlaceholderWindows: "powershell -Command \"...\" -BrandName 'xxx' -CommandName 'xxx'",
  customCmdConfirm: "开始安装",
  customCmdInvalidWindows: "格式不正确，请粘贴 PowerShell 安装命令（powershell -Command ...）。",
  customCmdNoUrl: "未能从命令中解析出脚本 URL，请检查输入内容后重试。",
  customCmdHelpTitle: "💡 没有安装命令？",
  customCmdHelpText: "请联系您的品牌方获取专属安装命令。",
  logTitle: "服务器日志",
  logNotFound: "未找到日志文件",
  refreshLog: "刷新日志",
  logRefreshed: "刷新成功",
  copyLog: "复制日志",
  logCopied: "日志已复制到剪贴板",
  closeLog: "关闭",
  revealInFinder: "在 Finder 中显示",
  contactSupportTitle: "联系支持",
  contactSupportDesc: "留下你的联系方式，我们会尽快与你联系。",
  wechatLabel: "微信号",
  wechatPlaceholder: "请输入微信号",
  emailLabel: "邮箱",
  emailPlaceholder: "you@example.com",
  contactSubmit: "提交",
  contactSubmitting: "提交中...",
  contactSubmitted: "已提交！我们会尽快联系你。",
  contactCancel: "关闭",
  networkTroubleshoot: [
    "请尝试以下排查步骤：",
    "1. 确认当前网络连接正常",
    "2. 如果开启了 VPN，请关闭后重试",
    "3. 如果安装了防火墙或安全软件，可以尝试暂时关闭",
    "4. 企业内网用户：请联系 IT 管理员确认网络代理设置",
  ],
};

export const TEXTS: Readonly<Record<Lang, Texts>> = { en, zh };

export function textsFor(lang: Lang): Texts {
  return TEXTS[lang];
}
