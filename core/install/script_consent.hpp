#pragma once

#include <string_view>

#include "core/util/result.hpp"

namespace md {

class AppContext;

// Lets the install script at `address` run with administrator rights, or not: the
// product's own addresses at once, another web address after the user confirmed it in
// the shell's dialog (once per process and address), anything else never. A refusal, or a
// question answered with anything but Ok, fails with kind ScriptNotRun and a text in the
// user's language.
// With the machine policy AllowedScriptHosts the administrator's list decides instead
// (script_verdict): a host not on it is refused without a dialog.
Status confirm_install_script(AppContext& app, std::string_view address);

// Whether the machine policy refuses the web address `address` outright: then nothing,
// not even the reachability probe, goes to its host.
bool script_host_refused(AppContext& app, std::string_view address);

// Consent across the restart that an installation needs: kept where only administrators
// can write (HKEY_LOCAL_MACHINE\Software\Morrowdesk\Resume\<SID of the desktop's user>),
// never in the user's own keys, which any program of the user may change.
// Keeps the confirmation of `address`, when it has one in this process, for the run that
// resumes after the restart; otherwise removes whatever was kept.
void keep_consent_for_resume(AppContext& app, std::string_view address);
// Takes a kept confirmation into this process and removes it from the registry; a run
// resumed after the restart calls it once, before anything runs.
void restore_consent_from_resume(AppContext& app);

}  // namespace md
