// Brand names, command names and script addresses full of shell and PowerShell syntax
// are data, never code: the install script receives them as the same text, the resume
// entry written for a restart gives them back unchanged, and none of them runs.

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "program_posix/install_flow_support.hpp"

#include "core/text/quoting.hpp"
#include "support/windows_command_line_split.hpp"

namespace md::test {
namespace {

struct UnsafeCase {
  std::string name;
  std::string brand;  // "@P@" stands for a path in the test's scratch directory that must never appear
  std::string command;
  std::string query;  // appended to the script address after "?", when not empty
};

void PrintTo(const UnsafeCase& c, std::ostream* out) {
  *out << "brand [" << c.brand << "] command [" << c.command << "] query [" << c.query << "]";
}

std::string with_probe(std::string text, const std::string& probe) {
  for (std::size_t at = text.find("@P@"); at != std::string::npos; at = text.find("@P@", at + probe.size())) {
    text.replace(at, 3, probe);
  }
  return text;
}

class UnsafeParams : public testing::TestWithParam<UnsafeCase> {};

// A restart is pending before the run (the phase says so), so the run ends on the restart
// path and writes the resume entry: one run shows both what the script received and
// what the entry holds. A second run from that entry shows the round trip.
TEST_P(UnsafeParams, ReachTheScriptAndTheResumeEntryUnchangedAndNeverRun) {
  Sim sim;
  ASSERT_TRUE(sim.ok());
  const std::string probe = sim.scratch_dir() + "/p";
  const std::string brand = with_probe(GetParam().brand, probe);
  const std::string command = with_probe(GetParam().command, probe);
  std::string url = sim.install_script_url("args");
  if (!GetParam().query.empty()) url += "?" + with_probe(GetParam().query, probe);

  const std::string phase = sim.registry_value_path(kInstallKey, "InstallPhase");
  std::filesystem::create_directories(std::filesystem::path(phase).parent_path());
  { std::ofstream(phase, std::ios::binary) << "wsl-pending"; }

  const std::vector<std::string> first_args = {"--start-install", "--brand-name=" + brand, "--command-name=" + command,
                                               "--script-url=" + url};
  std::string entry;
  {
    auto program = start_installer(sim, first_args);
    ASSERT_TRUE(program.wait_for(is_event("install-reboot"), 0, kFlowWait)) << program.transcript();
    const auto stored = sim.registry_value(kRunOnceKey, "KestroInstall");
    ASSERT_TRUE(stored.has_value());
    entry = *stored;
  }

  // The resume entry: the program, then exactly the same arguments.
  const std::string exe = installer_path();
  const std::vector<std::string> words = split_windows_command_line(entry);
  ASSERT_FALSE(words.empty());
  EXPECT_EQ(words[0], exe);
  const std::vector<std::string> resume_args(words.begin() + 1, words.end());
  std::vector<std::string> expected_args = {"--resume-install"};
  expected_args.insert(expected_args.end(), first_args.begin() + 1, first_args.end());
  EXPECT_EQ(resume_args, expected_args) << "resume entry: " << entry;

  // Second start from the entry, as Windows would do it after the restart. The first run
  // put Morrowdesk into the distribution, and a resume does not install over it; take it
  // away so that the script runs again.
  std::filesystem::remove(sim.dir() + "/distro/root/.local/bin/morrowdesk");
  {
    auto program = start_installer(sim, resume_args);
    ASSERT_TRUE(program.wait_for(is_event("install-reboot"), 0, kFlowWait)) << program.transcript();
    // Written again from the same parameters: the same text.
    EXPECT_EQ(sim.registry_value(kRunOnceKey, "KestroInstall"), entry);
  }

  // Both runs gave the script the very same texts.
  auto received = sim.log_records("script-args.jsonl");
  ASSERT_EQ(received.size(), 2U);
  for (auto& record : received) {
    EXPECT_EQ(record["brand"], brand);
    EXPECT_EQ(record["command"], command);
  }
  // The script was fetched from the address as given, as PowerShell's HTTP client sends it:
  // what an address may not hold as it is (the backtick, blanks, bytes past ASCII) percent-encoded.
  std::vector<std::string> fetched;
  for (auto& request : sim.log_records("http.jsonl")) {
    const std::string path = request.value("path", "");
    if (path.starts_with("/install/")) fetched.push_back(path);
  }
  std::string expected_path;
  for (const char c : url.substr(url.find("/install/"))) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7f || std::string_view(R"("<>\^`{|})").find(c) != std::string_view::npos) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      expected_path += {'%', kHex[byte >> 4U], kHex[byte & 0xFU]};
    } else {
      expected_path += c;
    }
  }
  EXPECT_EQ(fetched, (std::vector<std::string>{expected_path, expected_path}));

  // Nothing of it ran: no file was made through the probe path.
  for (const auto& file : std::filesystem::directory_iterator(sim.scratch_dir())) {
    ADD_FAILURE() << "a parameter ran as code and made " << file.path();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnsafeParams,
    testing::Values(UnsafeCase{"apostrophes", "O'Brien's Tools", "it's'", ""},
                    UnsafeCase{"powershell_quote_breakout", "'; New-Item @P@1; '", "')); touch @P@2; (('", ""},
                    UnsafeCase{"double_quotes", "Say \"hi\"", "\"quoted\"", ""},
                    UnsafeCase{"command_substitution", "$(touch @P@3)", "${IFS}$(touch${IFS}@P@4)", ""},
                    UnsafeCase{"backticks", "`touch @P@5`", "a`b", ""},
                    UnsafeCase{"semicolons_and_pipes", "Acme; touch @P@6", "acme|touch @P@7&&x", ""},
                    UnsafeCase{"blanks", "  two  blanks  ", "tab\there", ""},
                    UnsafeCase{"backslashes", "C:\\Program Files\\Acme\\", "a\\\\\"b\\", ""},
                    UnsafeCase{"empty_and_unicode", "", "Café 北京 ✓", ""},
                    UnsafeCase{"address_query", "Acme", "acme", "n='$(touch%20@P@8)';x=`y`"}),
    [](const testing::TestParamInfo<UnsafeCase>& param) { return param.param.name; });

}  // namespace
}  // namespace md::test
