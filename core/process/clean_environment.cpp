#include "core/process/clean_environment.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/text/ascii.hpp"

namespace md {
namespace {

// The machine's variables a child gets: where Windows and the common programs live, the
// command search, the system's module path for PowerShell and what describes the
// machine. Each comes from the system's definition; a user variable of the same name
// never replaces it.
constexpr std::array<std::string_view, 18> kMachineNames = {
    "ALLUSERSPROFILE",
    "CommonProgramFiles",
    "CommonProgramFiles(x86)",
    "CommonProgramW6432",
    "COMPUTERNAME",
    "ComSpec",
    "NUMBER_OF_PROCESSORS",
    "OS",
    "Path",
    "PATHEXT",
    "ProgramData",
    "ProgramFiles",
    "ProgramFiles(x86)",
    "ProgramW6432",
    "PSModulePath",
    "SystemDrive",
    "SystemRoot",
    "windir",
};
constexpr std::string_view kMachinePrefix = "PROCESSOR_";  // PROCESSOR_ARCHITECTURE and the like

// The account's own variables. PowerShell and its web requests need the profile folders
// (module analysis cache, settings, the certificate and cookie stores under APPDATA and
// LOCALAPPDATA), and a program that looks the user up reads USERNAME and USERDOMAIN. They
// name the account and folders the user owns anyway, not code to load, so a changed one
// only points the child at another place the user could write to unelevated. Windows
// derives them from the token and the profile at logon; the value Windows derives now
// (`account`) is taken where there is one, our inherited one otherwise.
constexpr std::array<std::string_view, 7> kAccountNames = {
    "APPDATA", "HOMEDRIVE", "HOMEPATH", "LOCALAPPDATA", "USERDOMAIN", "USERNAME", "USERPROFILE",
};

bool one_of(std::string_view name, const auto& names) {
  return std::any_of(names.begin(), names.end(),
                     [&](std::string_view known) { return ascii::equals_ignoring_case(name, known); });
}

const std::string* find(const Variables& variables, std::string_view name) {
  for (const auto& [known, value] : variables) {
    if (ascii::equals_ignoring_case(known, name)) return &value;
  }
  return nullptr;
}

// Sets `name`, replacing a variable of that name in any letter case (and its spelling).
void set(Variables& variables, std::string_view name, std::string value) {
  for (auto& variable : variables) {
    if (ascii::equals_ignoring_case(variable.first, name)) {
      variable = {std::string(name), std::move(value)};
      return;
    }
  }
  variables.emplace_back(std::string(name), std::move(value));
}

bool can_be_variable(const std::string& name, const std::string& value) {
  return !name.empty() && name.find('=') == std::string::npos && name.find('\0') == std::string::npos &&
         value.find('\0') == std::string::npos;
}

// Windows sorts an environment block by the names in upper case ("PROCESSOR_LEVEL" after
// "PROCESSORS", "_" being above the letters there).
constexpr char to_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool name_before(const std::pair<std::string, std::string>& a, const std::pair<std::string, std::string>& b) {
  return std::lexicographical_compare(
      a.first.begin(), a.first.end(), b.first.begin(), b.first.end(),
      [](char x, char y) { return static_cast<unsigned char>(to_upper(x)) < static_cast<unsigned char>(to_upper(y)); });
}

}  // namespace

Result<Variables> clean_environment(const EnvironmentSources& sources) {
  Variables block;
  for (const auto& [name, value] : sources.machine) {
    const bool wanted = one_of(name, kMachineNames) || ascii::starts_with_ignoring_case(name, kMachinePrefix);
    // The first of two spellings of one name counts, as it would for Windows.
    if (wanted && find(block, name) == nullptr) block.emplace_back(name, value);
  }
  for (const std::string_view name : kAccountNames) {
    const std::string* value = find(sources.account, name);
    if (value == nullptr) value = find(sources.own, name);
    if (value != nullptr) set(block, name, *value);
  }
  set(block, "TEMP", sources.temp_folder);
  set(block, "TMP", sources.temp_folder);
  for (const auto& [name, value] : sources.caller) {
    if (!can_be_variable(name, value)) return fail("\"" + name + "\" cannot be set as an environment variable");
    set(block, name, value);
  }
  std::sort(block.begin(), block.end(), name_before);
  return block;
}

}  // namespace md
