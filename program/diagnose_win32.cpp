// --diagnose on Windows: read-only facts for whoever checks the program on a real machine,
// most of which Wine cannot show (integrity levels, another account's elevation, the rights
// on the program's folder).
#include <windows.h>
#include <sddl.h>

#include <optional>
#include <string>
#include <vector>

#include "core/context/product.hpp"
#include "core/http/proxy.hpp"
#include "core/model/accounts.hpp"
#include "platform/win32/win32_autostart.hpp"
#include "platform/win32/win32_desktop_user.hpp"
#include "platform/win32/win32_environment.hpp"
#include "platform/win32/win32_proxy_resolver.hpp"
#include "platform/win32/win32_registry.hpp"
#include "platform/win32/win32_text.hpp"
#include "program/diagnose.hpp"
#include "shell/win32/webview2_runtime.hpp"

namespace md::program {
namespace {

using win32::UniqueHandle;

// Gathers the output in the order of the add calls, one "name: value" line each. The sections
// below share nothing else.
class Report {
 public:
  void add(std::string_view name, std::string_view value) { text_.append(name).append(": ").append(value) += '\n'; }
  [[nodiscard]] const std::string& text() const { return text_; }

 private:
  std::string text_;
};

std::string yes_no(bool value) { return value ? "yes" : "no"; }

// Names the integrity level of `token`, which must be open with TOKEN_QUERY. A failed query
// becomes part of the text, so the report goes on.
std::string integrity_of(HANDLE token) {
  DWORD bytes = 0;
  ::GetTokenInformation(token, TokenIntegrityLevel, nullptr, 0, &bytes);
  // The call above only asks for the size. If it yields 0, the second call fails as well and its
  // error is reported.
  std::vector<unsigned char> buffer(bytes > 0 ? bytes : 1);
  if (::GetTokenInformation(token, TokenIntegrityLevel, buffer.data(), bytes, &bytes) == FALSE) {
    return "unknown (" + win32::last_error_text() + ")";
  }
  PSID sid = reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(buffer.data())->Label.Sid;
  // The level is the last part of the label's SID: S-1-16-12288 has one sub-authority, so index 0
  // is read and gives 12288, which is High. The SID lies inside `buffer`, which has to outlive
  // this read.
  const DWORD level = *::GetSidSubAuthority(sid, *::GetSidSubAuthorityCount(sid) - 1);
  // Tested from the top down, so each line needs only its lower bound. Medium is the exact value
  // 8192; anything above it and below 12288, such as 8448, is Medium Plus.
  if (level >= SECURITY_MANDATORY_SYSTEM_RID) return "System";
  if (level >= SECURITY_MANDATORY_HIGH_RID) return "High";
  if (level > SECURITY_MANDATORY_MEDIUM_RID) return "Medium Plus";
  if (level >= SECURITY_MANDATORY_MEDIUM_RID) return "Medium";
  if (level >= SECURITY_MANDATORY_LOW_RID) return "Low";
  return "Untrusted";
}

std::string account_text(const Account& account) { return account.name + " (" + account.sid + ")"; }

// Which of `rights` the desktop's user gets on `path`, from that user's own token (its
// groups and its integrity level included); nothing when none.
Result<std::string> rights_for_desktop_user(const std::wstring& path,
                                            const std::vector<std::pair<DWORD, const char*>>& rights) {
  // TOKEN_DUPLICATE is needed for the copy below: AccessCheck takes an impersonation token only,
  // and DuplicateToken makes one.
  auto token = win32::open_desktop_token(TOKEN_QUERY | TOKEN_DUPLICATE);
  if (!token) return fail(token.error());
  HANDLE checking = nullptr;
  if (::DuplicateToken(token.value().get(), SecurityIdentification, &checking) == FALSE) {
    return fail("the desktop user's token cannot be used: " + win32::last_error_text());
  }
  const UniqueHandle owned(checking);
  // AccessCheck needs owner and group in the descriptor besides the access list. The label brings
  // in the file's integrity level, which can refuse a write that the list allows.
  const SECURITY_INFORMATION parts =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION;
  DWORD bytes = 0;
  ::GetFileSecurityW(path.c_str(), parts, nullptr, 0, &bytes);
  std::vector<unsigned char> descriptor(bytes > 0 ? bytes : 1);
  if (::GetFileSecurityW(path.c_str(), parts, descriptor.data(), bytes, &bytes) == FALSE) {
    return fail("its rights cannot be read: " + win32::last_error_text());
  }
  GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
  std::string granted;
  // One right per call, because AccessCheck grants a request as a whole: asking for write and
  // delete together would be refused if either were missing.
  for (const auto& [right, name] : rights) {
    PRIVILEGE_SET privileges{};
    DWORD privileges_size = sizeof(privileges);
    DWORD access = 0;
    BOOL allowed = FALSE;
    // The return value tells whether the check could be made; a refusal is a successful call with
    // `allowed` FALSE.
    if (::AccessCheck(descriptor.data(), checking, right, &mapping, &privileges, &privileges_size, &access, &allowed) ==
        FALSE) {
      return fail("its rights cannot be checked: " + win32::last_error_text());
    }
    // With write and delete granted and the others refused, this builds "write, delete".
    if (allowed != FALSE) granted += (granted.empty() ? "" : ", ") + std::string(name);
  }
  return granted;
}

// Keeps a failed check apart from a refusal: "unknown (reason)" for an error, "no" when none of
// the rights is granted, otherwise for example "yes (write, delete)".
std::string writable_text(const std::wstring& path, const std::vector<std::pair<DWORD, const char*>>& rights) {
  const auto granted = rights_for_desktop_user(path, rights);
  if (!granted) return "unknown (" + granted.error() + ")";
  return granted.value().empty() ? "no" : "yes (" + granted.value() + ")";
}

void add_accounts(Report& report) {
  const win32::Win32Environment environment;
  const auto program = environment.program_account();
  const auto desktop = environment.desktop_account();
  HANDLE own = nullptr;
  ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &own);
  // If the token could not be opened, `own` is still null and the integrity line below says
  // "unknown".
  const UniqueHandle own_token(own);
  report.add("program account", program ? account_text(*program) : "unknown");
  report.add("program integrity", own_token.valid() ? integrity_of(own_token.get()) : "unknown");
  // Opened before the account line is written, because its error explains a missing account there;
  // "no name" means the token opened but no account was found.
  auto desktop_token = win32::open_desktop_token(TOKEN_QUERY);
  report.add("desktop account",
             desktop ? account_text(*desktop)
                     : "unknown (" + (desktop_token ? std::string("no name") : desktop_token.error()) + ")");
  report.add("desktop integrity", desktop_token ? integrity_of(desktop_token.value().get()) : "unknown");
  const AccountPlan plan = plan_for_accounts(program, desktop);
  report.add("separate accounts", yes_no(plan.separate));
  // Drops the label in front of the text: in "Note: two accounts" the colon is at 4, so the text
  // from 6 on is added.
  for (const std::string& line : plan.notice) report.add("note", line.substr(line.find(':') + 2));
  if (plan.launch_at_login_refusal) report.add("note", *plan.launch_at_login_refusal);
}

void add_administrator_protection(Report& report) {
  win32::Win32Registry registry;
  const auto key =
      registry.open_read(Hive::LocalMachine, R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Policies\System)");
  std::optional<std::uint32_t> mode;
  // A key that cannot be opened and a value that cannot be read both leave `mode` empty and give
  // the same "not set" line.
  if (key) mode = key->get_dword("TypeOfAdminApprovalMode");
  // 2: elevation runs as a separate, hidden administrator account; 1 or none: the user's own.
  if (!mode) {
    report.add("administrator protection", "off (TypeOfAdminApprovalMode not set)");
    return;
  }
  const std::uint32_t value = *mode;
  // The number is printed beside the verdict, since every value other than 2 reads as "off".
  report.add("administrator protection",
             std::string(value == 2 ? "on" : "off") + " (TypeOfAdminApprovalMode " + std::to_string(value) + ")");
}

void add_program(Report& report) {
  const auto exe = win32::Win32Environment().executable_path();
  if (!exe) {
    report.add("program path", "unknown (" + exe.error() + ")");
    return;
  }
  report.add("program path", exe.value());
  const auto wide = win32::to_wide(exe.value());
  // The path line is already in the report; without a wide path only the two checks of rights are
  // left out.
  if (!wide) return;
  std::wstring folder = wide.value();
  // Cuts at the last backslash: in C:\Apps\setup.exe it is at 7, which leaves C:\Apps. A path
  // without one leaves an empty folder.
  folder.resize(folder.find_last_of(L'\\') == std::wstring::npos ? 0 : folder.find_last_of(L'\\'));
  report.add("program file writable without elevation", writable_text(wide.value(), {{FILE_WRITE_DATA, "write"},
                                                                                     {FILE_APPEND_DATA, "append"},
                                                                                     {DELETE, "delete"},
                                                                                     {WRITE_DAC, "change rights"},
                                                                                     {WRITE_OWNER, "take ownership"}}));
  // The folder is checked apart from the file because its rights reach the file too:
  // FILE_DELETE_CHILD allows deleting a file whose own list refuses DELETE. WRITE_DAC counts as
  // well, since its holder can grant the remaining rights.
  report.add("program folder writable without elevation", writable_text(folder, {{FILE_ADD_FILE, "add files"},
                                                                                 {FILE_DELETE_CHILD, "delete files"},
                                                                                 {WRITE_DAC, "change rights"},
                                                                                 {WRITE_OWNER, "take ownership"}}));
}

void add_web_view(Report& report) {
  const auto folder = win32::prepare_data_folder(L"");
  if (!folder) {
    report.add("web view data folder", "unknown (" + folder.error() + ")");
  } else {
    const DWORD attributes = ::GetFileAttributesW(folder.value().c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so the directory test alone would accept a
    // missing folder. A plain file of that name also counts as not created.
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    report.add("web view data folder",
               win32::to_utf8_lossy(folder.value()) + (exists ? "" : " (not created yet: the web view creates it)"));
  }
  const win32::RuntimeChoice runtime = win32::find_runtime();
  // The library path and the per-user mark are printed only for a usable runtime; one that is too
  // old shows just its version.
  switch (runtime.problem) {
    case win32::RuntimeChoice::Problem::None:
      report.add("webview2 runtime", win32::runtime_version_text(runtime.version) + ", " +
                                         win32::to_utf8_lossy(runtime.library) +
                                         (runtime.per_user ? " (per user)" : " (machine-wide)"));
      break;
    case win32::RuntimeChoice::Problem::TooOld:
      report.add("webview2 runtime", "too old: " + win32::runtime_version_text(runtime.version));
      break;
    case win32::RuntimeChoice::Problem::Missing:
      report.add("webview2 runtime", "not installed");
      break;
  }
}

void add_logon_task(Report& report) {
  const win32::ProgramCopy copy;
  const auto copy_path = copy.path();
  report.add("program copy",
             copy_path ? win32::to_utf8_lossy(copy_path.value()) : "unknown (" + copy_path.error() + ")");
  // Built here only to learn the task's name, so that the lookup below uses the same name as the
  // autostart code. It takes the scheduler passed to it, hence the second one for reading.
  const win32::Win32Autostart autostart(copy, win32::make_system_task_scheduler());
  report.add("logon task name", win32::to_utf8_lossy(autostart.task_name()));
  const auto task = win32::make_system_task_scheduler()->read(autostart.task_name());
  // Two layers are told apart: an error means the scheduler could not answer, while an empty value
  // means it answered that there is no such task.
  if (!task) {
    report.add("logon task", "unknown (" + task.error() + ")");
  } else if (!task.value()) {
    report.add("logon task", "none");
  } else {
    const win32::RegisteredTask& t = *task.value();
    report.add("logon task", "registered");
    report.add("logon task program", win32::to_utf8_lossy(t.program));
    report.add("logon task arguments", win32::to_utf8_lossy(t.arguments));
    report.add("logon task highest rights", yes_no(t.highest));
    report.add("logon task enabled", yes_no(t.enabled));
    report.add("logon task priority", std::to_string(t.priority));
    report.add("logon task security", win32::to_utf8_lossy(t.security));
  }
}

// Lists the manual and the automatic settings side by side without deciding which applies. The
// server is shown only while the manual proxy is enabled; the exceptions are printed either way.
void add_proxy(Report& report) {
  win32::Win32Registry registry;
  const ProxySettings manual = read_proxy_settings(registry);
  const AutoProxySettings automatic = win32::WinHttpAutoProxy().user_settings();
  report.add("proxy", manual.enabled ? manual.server : std::string("none"));
  report.add("proxy exceptions", manual.bypass);
  report.add("proxy automatic detection", yes_no(automatic.auto_detect));
  report.add("proxy setup script", automatic.script_url.empty() ? "none" : automatic.script_url);
}

}  // namespace

// The order of these calls is the order of the printed lines. Sections write their failed lookups
// into the report as text and return normally, so a failed lookup in one does not keep the later
// ones from being printed.
std::string diagnosis() {
  Report report;
  report.add("morrowdesk installer", kAppVersion);
  add_accounts(report);
  add_administrator_protection(report);
  add_program(report);
  add_web_view(report);
  add_logon_task(report);
  add_proxy(report);
  return report.text();
}

}  // namespace md::program
