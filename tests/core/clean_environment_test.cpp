// The environment of a program the elevated program starts: the machine's variables, the
// account's folders, an administrators-only TEMP and the caller's variables, nothing else.

#include "core/process/clean_environment.hpp"

#include <cctype>
#include <string>

#include <gtest/gtest.h>

namespace md {
namespace {

// Expected as both TEMP and TMP, in place of the machine's own TEMP. It has to be defined above
// the tables, because kMachineBlock copies it while the file's constants are initialised from top
// to bottom.
const std::string kAdminTemp = "C:\\ProgramData\\Morrowdesk\\Temp";

// What Windows defines for the machine, in the letter case Windows uses.
const Variables kMachineVariables = {
    {"ALLUSERSPROFILE", "C:\\ProgramData"},
    {"CommonProgramFiles", "C:\\Program Files\\Common Files"},
    {"COMPUTERNAME", "DESK"},
    {"ComSpec", "C:\\Windows\\system32\\cmd.exe"},
    {"DriverData", "C:\\Windows\\System32\\Drivers\\DriverData"},
    {"NUMBER_OF_PROCESSORS", "4"},
    {"OS", "Windows_NT"},
    {"Path", "C:\\Windows\\system32;C:\\Windows"},
    {"PATHEXT", ".COM;.EXE;.BAT;.CMD"},
    {"PROCESSOR_ARCHITECTURE", "AMD64"},
    {"ProgramData", "C:\\ProgramData"},
    {"ProgramFiles", "C:\\Program Files"},
    {"PSModulePath",
     "%ProgramFiles%\\WindowsPowerShell\\Modules;C:\\Windows\\system32\\WindowsPowerShell\\v1.0\\Modules"},
    {"SystemDrive", "C:"},
    {"SystemRoot", "C:\\Windows"},
    {"TEMP", "C:\\Windows\\TEMP"},
    {"USERNAME", "SYSTEM"},
    {"windir", "C:\\Windows"},
};

// What the machine gives a child, sorted as Windows sorts a block.
const Variables kMachineBlock = {
    {"ALLUSERSPROFILE", "C:\\ProgramData"},
    {"CommonProgramFiles", "C:\\Program Files\\Common Files"},
    {"COMPUTERNAME", "DESK"},
    {"ComSpec", "C:\\Windows\\system32\\cmd.exe"},
    {"NUMBER_OF_PROCESSORS", "4"},
    {"OS", "Windows_NT"},
    {"Path", "C:\\Windows\\system32;C:\\Windows"},
    {"PATHEXT", ".COM;.EXE;.BAT;.CMD"},
    {"PROCESSOR_ARCHITECTURE", "AMD64"},
    {"ProgramData", "C:\\ProgramData"},
    {"ProgramFiles", "C:\\Program Files"},
    {"PSModulePath",
     "%ProgramFiles%\\WindowsPowerShell\\Modules;C:\\Windows\\system32\\WindowsPowerShell\\v1.0\\Modules"},
    {"SystemDrive", "C:"},
    {"SystemRoot", "C:\\Windows"},
    {"TEMP", kAdminTemp},
    {"TMP", kAdminTemp},
    {"windir", "C:\\Windows"},
};

// Puts each variable of more into its place in block, which must already be sorted. Names are
// compared in upper case: APPDATA passes ALLUSERSPROFILE and stops before CommonProgramFiles. The
// block is taken by value, so kMachineBlock itself stays as it is.
Variables sorted_with(Variables block, const Variables& more) {
  for (const auto& variable : more) {
    auto it = block.begin();
    // Inserted in order: every name in these cases is ASCII letters, "_" and "(".
    while (it != block.end()) {
      std::string a = it->first;
      std::string b = variable.first;
      // The cast to unsigned char matters because toupper is undefined for negative values other
      // than EOF, and char may be signed.
      for (char& c : a) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      for (char& c : b) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      // Stops at the first greater name; when there is none, the loop ends at end() and the
      // variable is appended.
      if (a > b) break;
      ++it;
    }
    block.insert(it, variable);
  }
  return block;
}

TEST(CleanEnvironment, MachineAccountTempAndCallerOnly) {
  // The inputs are kept apart by origin because they rank differently: account holds what Windows
  // reports for the user, own what this program was started with, and caller what the code
  // starting the child asks for.
  struct Case {
    const char* what;
    Variables account;
    Variables own;
    Variables caller;
    Variables expected;
  };
  // In the second case USERNAME is "u" from Windows although own says "other", and own's "appdata"
  // comes out as APPDATA. In the third, MORROWDESK_OWN disappears because own adds nothing beyond
  // the account's folders.
  const Case cases[] = {
      {"no user variable passes, whatever it would load or replace",
       {},
       {{"COR_ENABLE_PROFILING", "1"},
        {"COR_PROFILER", "{1}"},
        {"CORECLR_ENABLE_PROFILING", "1"},
        {"DOTNET_STARTUP_HOOKS", "C:\\Users\\u\\hook.dll"},
        {"__PSLockdownPolicy", "0"},
        {"PSModulePath", "C:\\Users\\u\\Modules"},
        {"Path", "C:\\Users\\u\\bin;C:\\Windows\\system32"},
        {"SystemRoot", "C:\\Users\\u\\fake"},
        {"TEMP", "C:\\Users\\u\\AppData\\Local\\Temp"},
        {"tmp", "C:\\Users\\u\\AppData\\Local\\Temp"},
        {"OneDrive", "C:\\Users\\u\\OneDrive"}},
       {},
       kMachineBlock},
      {"the account's folders: Windows' value first, ours otherwise, in Windows' spelling",
       {{"USERNAME", "u"}, {"USERPROFILE", "C:\\Users\\u"}},
       {{"username", "other"},
        {"appdata", "C:\\Users\\u\\AppData\\Roaming"},
        {"LOCALAPPDATA", "C:\\Users\\u\\AppData\\Local"},
        {"HOMEDRIVE", "C:"},
        {"HOMEPATH", "\\Users\\u"},
        {"USERDOMAIN", "DESK"}},
       {},
       sorted_with(kMachineBlock, {{"APPDATA", "C:\\Users\\u\\AppData\\Roaming"},
                                   {"HOMEDRIVE", "C:"},
                                   {"HOMEPATH", "\\Users\\u"},
                                   {"LOCALAPPDATA", "C:\\Users\\u\\AppData\\Local"},
                                   {"USERDOMAIN", "DESK"},
                                   {"USERNAME", "u"},
                                   {"USERPROFILE", "C:\\Users\\u"}})},
      {"the caller's variables go on top, replacing a name in any letter case",
       {},
       {{"MORROWDESK_OWN", "x"}},
       {{"WSL_UTF8", "1"}, {"path", "C:\\Tools"}, {"Temp", "D:\\t"}, {"PROCESSORX", "a"}, {"X", "gr\xC3\xBC\xC3\x9F"}},
       [] {
         // Builds the expectation from kMachineBlock: a replaced variable keeps its position but
         // takes the caller's spelling and value. TMP still holds kAdminTemp, since the caller
         // named only "Temp".
         Variables expected;
         for (const auto& variable : kMachineBlock) {
           if (variable.first == "Path") {
             expected.emplace_back("path", "C:\\Tools");
           } else if (variable.first == "TEMP") {
             expected.emplace_back("Temp", "D:\\t");
           } else {
             expected.push_back(variable);
           }
           // Windows' order: "PROCESSORX" before "PROCESSOR_...", as "_" comes after the letters.
           if (variable.first == "PATHEXT") expected.emplace_back("PROCESSORX", "a");
         }
         // Both sort after windir, the last machine variable, so they can simply be appended. The
         // non-ASCII value of X has to arrive byte for byte.
         expected.emplace_back("WSL_UTF8", "1");
         expected.emplace_back("X", "gr\xC3\xBC\xC3\x9F");
         return expected;
       }()},
  };
  for (const Case& c : cases) {
    // The machine's variables are the same in every case. DriverData and the machine's USERNAME,
    // "SYSTEM", are missing from kMachineBlock, so they must not be passed on.
    auto block = clean_environment({kMachineVariables, c.account, c.own, c.caller, kAdminTemp});
    ASSERT_TRUE(block) << c.what << ": " << block.error();
    EXPECT_EQ(block.value(), c.expected) << c.what;
  }
}

// Two spellings of one name may not both reach the child, so the later PATH is dropped with its
// value. TEMP and TMP are added even though the machine's list has neither.
TEST(CleanEnvironment, FirstSpellingOfAMachineNameCounts) {
  auto block = clean_environment({{{"Path", "C:\\Windows"}, {"PATH", "C:\\Other"}}, {}, {}, {}, kAdminTemp});
  ASSERT_TRUE(block);
  EXPECT_EQ(block.value(), (Variables{{"Path", "C:\\Windows"}, {"TEMP", kAdminTemp}, {"TMP", kAdminTemp}}));
}

TEST(CleanEnvironment, CallerVariableThatCannotBeOneIsRefused) {
  // An environment block is a row of zero-terminated NAME=value texts, so an empty name, "=" in a
  // name or a zero byte in either part would be read back as something else. The lengths of 3 keep
  // the zero bytes, and the last literal is split because "\02" would be a single octal escape.
  for (const auto& [name, value] : Variables{{"", "1"},
                                             {"A=B", "1"},
                                             {std::string("A\0B", 3), "1"},
                                             {"A", std::string("1\0"
                                                               "2",
                                                               3)}}) {
    // The machine's variables are the ones accepted above, so the refusal can only come from the
    // caller's entry.
    EXPECT_FALSE(clean_environment({kMachineVariables, {}, {}, {{name, value}}, kAdminTemp})) << name;
  }
}

}  // namespace
}  // namespace md
