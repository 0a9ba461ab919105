#pragma once

#include <windows.h>

#include <string>

#include "core/util/result.hpp"

namespace md::win32 {

// The copy of the running program that launch at login and the resume entry start:
// "%ProgramFiles%\Morrowdesk\morrowdesk-installer.exe". The downloaded program usually sits
// in Downloads, which every unelevated process of the user can write; a logon task that
// starts it with the user's highest rights would run whatever was put there. The folder
// under Program Files inherits Program Files' rights: administrators and the system write,
// users read and run.
//
// A copy can only be running in another user's session: in this session the single-instance
// guard makes a newly started program hand over to the running one. Windows refuses to
// overwrite or delete a running program but lets it be renamed, so a running copy is renamed
// aside, to be deleted at the next restart, and the new copy takes its name.
class ProgramCopy {
 public:
  static constexpr const wchar_t* kFolderName = L"Morrowdesk";
  static constexpr const wchar_t* kFileName = L"morrowdesk-installer.exe";

  // `folder` is where the copy lives; empty: "%ProgramFiles%\Morrowdesk". Tests pass a
  // temporary folder of their own, and the security id of the signed-in user as
  // `trusted_sid`: Wine gives every file to that user, with every right, so under Wine the
  // user stands in for the administrators. The product passes none.
  explicit ProgramCopy(std::wstring folder = {}, std::wstring trusted_sid = {});

  // The copy's full path; nothing is read or written.
  [[nodiscard]] Result<std::wstring> path() const;

  // Makes the copy, or brings it up to date with the running program, and gives its path.
  // Refuses a folder that is a reparse point or that someone other than the system and the
  // administrators may change. Bytes that are already there unchanged are not written again;
  // the running program being the copy itself is fine.
  Result<std::wstring> update() const;

  enum class Removal {
    Done,       // the copy and its folder are gone (or were never there)
    AtRestart,  // the copy is running (this program, or in another session): it and the
                // folder go at the next restart
  };
  // Removes the copy, what earlier updates left aside, and the folder.
  [[nodiscard]] Result<Removal> remove() const;

 private:
  [[nodiscard]] Result<std::wstring> folder() const;

  std::wstring folder_;
  std::wstring trusted_sid_;
};

// Whether a folder's rights keep it for the system, the administrators and the installer
// service (and `trusted_sid`, when given): one of them owns it, and no one else is allowed to
// write to it, delete it, change its rights, or gets write rights on the files made in it.
// The reason when not.
Status check_admin_only_rights(PSECURITY_DESCRIPTOR descriptor, const std::wstring& trusted_sid = {});

// Whether a folder may hold a program that runs with administrator rights: it is a folder, not
// a reparse point, and its rights pass check_admin_only_rights. The reason when it is refused.
Status check_admin_only_folder(const std::wstring& folder, const std::wstring& trusted_sid = {});

}  // namespace md::win32
