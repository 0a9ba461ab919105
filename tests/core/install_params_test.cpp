/*
 * Checks where the brand name, command name and script address of an installation come from and
 * how they are kept in the registry. Command line values win; a script address given there ends
 * the search, otherwise stored values fill the gaps, and a brand file in the stored installer
 * directory is used only when none of the three is stored. The parsers are tested alone with
 * tables of cases, then combined through resolve_install_params. Saving, reading the phase and
 * clearing follow, checked mostly through the registry's log. Throughout, an absent value and an
 * empty one are different things.
 */
#include "core/model/install_params.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/util/paths.hpp"
#include "support/case_name.hpp"
#include "support/memory_files.hpp"
#include "support/memory_registry.hpp"

namespace md {

// Stays outside the unnamed namespace: GoogleTest finds it by argument-dependent lookup in md,
// where InstallParams lives, and that lookup does not reach into an unnamed namespace. It prints
// absent without quotes, so a failure message tells a missing value from an empty one.
void PrintTo(const InstallParams& p, std::ostream* os) {
  const auto show = [&](const char* name, const std::optional<std::string>& v) {
    *os << name << "=" << (v ? "\"" + *v + "\"" : std::string("absent")) << " ";
  };
  show("brand", p.brand_name);
  show("command", p.command_name);
  show("script", p.script_url);
}

namespace {

using test::MemoryFileSystem;
using test::MemoryRegistry;
using testing::ElementsAre;
using Opt = std::optional<std::string>;

using test::kHkcu;
using test::kKey;

// {} as an argument means absent and "" means present but empty; the tables rely on the
// difference.
InstallParams params(Opt brand, Opt command, Opt script) {
  return InstallParams{
      .brand_name = std::move(brand), .command_name = std::move(command), .script_url = std::move(script)};
}

// --- command line -------------------------------------------------------------------

struct ArgsCase {
  const char* name;
  std::vector<std::string> args;
  InstallParams expected;
  bool script_url_given;
};

void PrintTo(const ArgsCase& c, std::ostream* out) { *out << c.name; }

class InstallArgs : public testing::TestWithParam<ArgsCase> {};

TEST_P(InstallArgs, Parse) {
  const CommandLineParams parsed = parse_install_args(GetParam().args);
  EXPECT_EQ(parsed.params, GetParam().expected);
  EXPECT_EQ(parsed.script_url_given, GetParam().script_url_given);
}

// Only the first = separates name from value, so a=b with a blank on either side comes back whole,
// blanks included. A name without = is ignored and does not take the next argument: --brand-name
// followed by Acme sets nothing. script_url_given is kept apart from the value, and an empty
// --script-url= still sets it.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallArgs,
    testing::Values(
        ArgsCase{"none", {}, params({}, {}, {}), false},
        ArgsCase{"all_three",
                 {"--brand-name=Acme", "--command-name=acme", "--script-url=https://h/i.ps1"},
                 params("Acme", "acme", "https://h/i.ps1"),
                 true},
        ArgsCase{"later_replaces_earlier", {"--brand-name=Acme", "--brand-name=Beta"}, params("Beta", {}, {}), false},
        ArgsCase{"empty_value_is_present", {"--brand-name="}, params("", {}, {}), false},
        ArgsCase{"empty_script_url_counts_as_given", {"--script-url="}, params({}, {}, ""), true},
        ArgsCase{"other_case_ignored", {"--Brand-Name=Acme", "--COMMAND-NAME=x"}, params({}, {}, {}), false},
        ArgsCase{"without_equals_ignored", {"--brand-name", "Acme", "--command-name"}, params({}, {}, {}), false},
        ArgsCase{"value_keeps_equals_and_blanks", {"--command-name= a=b "}, params({}, " a=b ", {}), false},
        ArgsCase{"flags_ignored",
                 {"--start-install", "--resume-install", "--force-reinstall", "--headless"},
                 params({}, {}, {}),
                 false},
        ArgsCase{"prefix_must_start_the_argument", {"x--brand-name=Acme"}, params({}, {}, {}), false}),
    test::CaseName());

// --- extract_marker_value --------------------------------------------------------------

struct MarkerCase {
  const char* name;
  std::string line;
  std::string marker;
  Opt expected;
};

void PrintTo(const MarkerCase& c, std::ostream* out) { *out << c.name; }

class MarkerValue : public testing::TestWithParam<MarkerCase> {};

TEST_P(MarkerValue, Extract) {
  EXPECT_EQ(extract_marker_value(GetParam().line, GetParam().marker), GetParam().expected);
}

// The value is the first word after the marker, with quotes and closing parentheses stripped from
// its end and an opening quote from its start. Blanks include the tab, the no-break space (C2 A0)
// and the ideographic space (E3 80 80). The search ends where the marker appears again: in
// --brand-name=Acme--brand-name=Beta only Acme lies before the second one, and in --brand-name=
// --brand-name=Beta only a blank does, so the value is absent and not Beta. What is empty after
// stripping is absent as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, MarkerValue,
    testing::Values(MarkerCase{"first_word", "x -BrandName Acme -CommandName acme", "-BrandName ", "Acme"},
                    MarkerCase{"leading_blanks_skipped", "-BrandName    Acme", "-BrandName ", "Acme"},
                    MarkerCase{"missing_marker", "nothing here", "--brand-name=", {}},
                    MarkerCase{"trailing_quotes_and_parens", "--brand-name=Acme\"')')", "--brand-name=", "Acme"},
                    MarkerCase{"single_quoted_value", "-BrandName 'Acme' -CommandName x", "-BrandName ", "Acme"},
                    MarkerCase{"double_quoted_value", "-CommandName \"acme\")", "-CommandName ", "acme"},
                    MarkerCase{"only_quotes_is_absent", "-BrandName '' -CommandName x", "-BrandName ", {}},
                    MarkerCase{"inner_quote_kept", "--brand-name=O'Brien", "--brand-name=", "O'Brien"},
                    MarkerCase{"only_junk_is_absent", "--brand-name=\"')", "--brand-name=", {}},
                    MarkerCase{"empty_at_end_is_absent", "run --brand-name=", "--brand-name=", {}},
                    MarkerCase{"blank_then_end_is_absent", "run --brand-name=   ", "--brand-name=", {}},
                    MarkerCase{"stops_at_second_occurrence", "--brand-name= --brand-name=Beta", "--brand-name=", {}},
                    MarkerCase{"first_occurrence_wins", "--brand-name=Acme --brand-name=Beta", "--brand-name=", "Acme"},
                    MarkerCase{"glued_second_occurrence_cuts_the_word", "--brand-name=Acme--brand-name=Beta",
                               "--brand-name=", "Acme"},
                    MarkerCase{"ideographic_space_ends_word", "--brand-name=Acme\xE3\x80\x80--command=x",
                               "--brand-name=", "Acme"},
                    MarkerCase{"ideographic_space_skipped_before",
                               "-BrandName \xE3\x80\x80"
                               "Acme",
                               "-BrandName ", "Acme"},
                    MarkerCase{"nbsp_ends_word", "--command=acme\xC2\xA0tail", "--command=", "acme"},
                    MarkerCase{"tab_ends_word", "--command=acme\ttail", "--command=", "acme"},
                    MarkerCase{"non_ascii_word_kept", "-BrandName 墨桌 x", "-BrandName ", "墨桌"},
                    MarkerCase{"junk_only_removed_at_end", "--brand-name=a)b\"c'", "--brand-name=", "a)b\"c"}),
    test::CaseName());

// --- brand file ------------------------------------------------------------------------

struct BrandCase {
  const char* name;
  std::string text;
  InstallParams expected;
};

void PrintTo(const BrandCase& c, std::ostream* out) { *out << c.name; }

class BrandFile : public testing::TestWithParam<BrandCase> {};

TEST_P(BrandFile, Parse) { EXPECT_EQ(parse_brand_file(GetParam().text), GetParam().expected); }

// Only the first line that is not blank counts. In crlf_lines that is the third line, so the
// address on the fourth is not seen, and a first line that holds just a comment hides the names
// below it. Within the line https beats http and --brand-name= beats -BrandName, whichever comes
// first. The command marker here is --command=, so --command-name=acme gives nothing, although the
// command line parser accepts it.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrandFile,
    testing::Values(
        BrandCase{"powershell_irm_line",
                  "& ([scriptblock]::Create((irm 'https://get.morrowdesk.invalid/x/install.ps1'))) -BrandName Acme "
                  "-CommandName acme\n",
                  params("Acme", "acme", "https://get.morrowdesk.invalid/x/install.ps1")},
        BrandCase{"quoted_names", "irm 'https://host/x/install.ps1'))) -BrandName 'Acme' -CommandName \"acme\"",
                  params("Acme", "acme", "https://host/x/install.ps1")},
        BrandCase{"irm_with_three_parentheses", "irm 'https://host/x/install.ps1'))) -BrandName Acme -CommandName acme",
                  params("Acme", "acme", "https://host/x/install.ps1")},
        BrandCase{"dash_dash_forms", "curl -fsSL http://host/install.sh | bash -s -- --brand-name=Acme --command=acme",
                  params("Acme", "acme", "http://host/install.sh")},
        BrandCase{"https_preferred_over_http", "http://a/x https://b/y", params({}, {}, "https://b/y")},
        BrandCase{"dash_dash_preferred", "-BrandName One --brand-name=Two", params("Two", {}, {})},
        BrandCase{"command_name_option_is_not_command", "--command-name=acme", params({}, {}, {})},
        BrandCase{"crlf_lines", "\r\n  \r\n-BrandName Acme -CommandName acme\r\nhttps://later/x\r\n",
                  params("Acme", "acme", {})},
        BrandCase{"blank_lines_skipped", "\n \t\n\xE3\x80\x80\n--brand-name=Acme\n", params("Acme", {}, {})},
        BrandCase{"only_first_non_blank_line", "just a comment\n-BrandName Acme https://x/y\n", params({}, {}, {})},
        BrandCase{"no_line_end", "-CommandName acme", params({}, "acme", {})},
        BrandCase{"empty_file", "", params({}, {}, {})},
        BrandCase{"only_blank_lines", "\r\n\n   \n", params({}, {}, {})}),
    test::CaseName());

// --- combining the command line, the registry and the brand file -----------------------------

class ResolveInstallParams : public testing::Test {
 protected:
  const std::string brand_dir = "/installer";
  const std::string brand_path = join_path(brand_dir, "morrowdesk_brand.txt");
  MemoryRegistry registry;
  MemoryFileSystem files;

  InstallParams resolve(const std::vector<std::string>& args) { return resolve_install_params(args, registry, files); }
};

TEST_F(ResolveInstallParams, ScriptUrlOnTheCommandLineLeavesTheRegistryUnread) {
  registry.put(kHkcu, kKey, "BrandName", "FromRegistry");
  registry.put(kHkcu, kKey, "CommandName", "fromregistry");
  EXPECT_EQ(resolve({"--script-url=https://h/i.ps1"}), params({}, {}, "https://h/i.ps1"));
  EXPECT_EQ(resolve({"--script-url=https://h/i.ps1", "--brand-name=Acme"}), params("Acme", {}, "https://h/i.ps1"));
  // The message is evaluated only when the check fails, so front() runs only if the log has an
  // entry.
  EXPECT_TRUE(registry.log().empty()) << registry.log().front();
}

TEST_F(ResolveInstallParams, CommandLineNamesOverTheRegistryScriptUrl) {
  registry.put(kHkcu, kKey, "ScriptUrl", "https://stored/i.ps1");
  EXPECT_EQ(resolve({"--command-name=z"}), params({}, "z", "https://stored/i.ps1"));
}

TEST_F(ResolveInstallParams, RegistryValuesFillWhatTheCommandLineLacks) {
  registry.put(kHkcu, kKey, "BrandName", "Stored");
  registry.put(kHkcu, kKey, "CommandName", "stored");
  // An empty brand on the command line is a present value, so Stored does not replace it; the
  // command name is missing there and is taken from the key.
  EXPECT_EQ(resolve({"--brand-name="}), params("", "stored", {}));
}

TEST_F(ResolveInstallParams, NonStringValuesCountAsAbsent) {
  registry.put_non_string(kHkcu, kKey, "BrandName");
  registry.put(kHkcu, kKey, "CommandName", "stored");
  EXPECT_EQ(resolve({}), params({}, "stored", {}));
}

TEST_F(ResolveInstallParams, NoKeyGivesTheCommandLineAlone) {
  EXPECT_EQ(resolve({"--brand-name=Acme"}), params("Acme", {}, {}));
  EXPECT_EQ(resolve({}), params({}, {}, {}));
}

// InstallerDir says where to look and does not count as a stored value itself, or the file could
// never be reached. The command line still wins value by value: Mine replaces Acme while the
// command and the address stay those of the file.
TEST_F(ResolveInstallParams, BrandFileInTheInstallerDirWhenTheKeyHasNoValues) {
  registry.put(kHkcu, kKey, "InstallerDir", brand_dir);
  files.put(brand_path, "irm 'https://host/x/install.ps1'))) -BrandName Acme -CommandName acme\r\n");
  EXPECT_EQ(resolve({}), params("Acme", "acme", "https://host/x/install.ps1"));
  EXPECT_EQ(resolve({"--brand-name=Mine"}), params("Mine", "acme", "https://host/x/install.ps1"));
}

// The choice between registry and file is made for all three values at once. Here only the address
// is stored, and the names in the file are still not used to fill the gaps.
TEST_F(ResolveInstallParams, BrandFileIgnoredWhenAnyValueIsStored) {
  registry.put(kHkcu, kKey, "InstallerDir", brand_dir);
  registry.put(kHkcu, kKey, "ScriptUrl", "https://stored/i.ps1");
  files.put(brand_path, "-BrandName Acme -CommandName acme https://file/i.ps1\n");
  EXPECT_EQ(resolve({}), params({}, {}, "https://stored/i.ps1"));
}

TEST_F(ResolveInstallParams, BrandFileThatIsNotUtf8IsIgnored) {
  registry.put(kHkcu, kKey, "InstallerDir", brand_dir);
  // The byte FF cannot occur in UTF-8. The whole file is rejected for it, including the brand name
  // that stands before the bad byte.
  files.put(brand_path, "-BrandName Acme \xFF -CommandName acme\n");
  EXPECT_EQ(resolve({"--command-name=z"}), params({}, "z", {}));
}

// Covers two ways to fail: first there is no file in the stored directory, then the file exists
// but reading it fails. Both end like an empty file.
TEST_F(ResolveInstallParams, UnreadableOrMissingBrandFileContributesNothing) {
  registry.put(kHkcu, kKey, "InstallerDir", "/elsewhere");
  EXPECT_EQ(resolve({}), params({}, {}, {}));
  registry.put(kHkcu, kKey, "InstallerDir", brand_dir);
  files.put(brand_path, "-BrandName Acme\n");
  files.fail_read = true;
  EXPECT_EQ(resolve({}), params({}, {}, {}));
}

// --- registry writes ---------------------------------------------------------------------

TEST(SaveInstallParams, WritesPresentValuesAndDeletesAbsentOnesInOrder) {
  MemoryRegistry registry;
  registry.put(kHkcu, kKey, "BrandName", "Old");
  registry.put(kHkcu, kKey, "InstallerDir", "/keep");
  // An absent value is deleted from the key, while an empty one is stored as an empty string.
  // Without the delete, Old would survive from an earlier run and come back through
  // resolve_install_params. InstallerDir is not one of the three values and stays.
  save_install_params(registry, params({}, "", "https://h/i.ps1"));
  EXPECT_THAT(registry.log(), ElementsAre("create_write " + kKey, "delete BrandName",
                                          "set CommandName=", "set ScriptUrl=https://h/i.ps1"));
  EXPECT_FALSE(registry.has_value(kHkcu, kKey, "BrandName"));
  EXPECT_EQ(registry.text(kHkcu, kKey, "CommandName"), "");
  EXPECT_EQ(registry.text(kHkcu, kKey, "ScriptUrl"), "https://h/i.ps1");
  EXPECT_EQ(registry.text(kHkcu, kKey, "InstallerDir"), "/keep");
}

TEST(SaveInstallParams, CreatesTheKeyWhenMissing) {
  MemoryRegistry registry;
  save_install_params(registry, params("Acme", {}, {}));
  EXPECT_EQ(registry.text(kHkcu, kKey, "BrandName"), "Acme");
}

TEST(SaveInstallParams, KeyThatCannotBeCreatedIsSilentlySkipped) {
  MemoryRegistry registry;
  registry.set_fail_create_write(true);
  save_install_params(registry, params("Acme", "acme", "u"));
  EXPECT_THAT(registry.log(), ElementsAre("create_write " + kKey));
  EXPECT_FALSE(registry.has_key(kHkcu, kKey));
}

TEST(SaveInstallParams, EachFailedValueWriteIsIgnoredAndTheOthersStillRun) {
  MemoryRegistry registry;
  registry.set_fail_value_writes(true);
  save_install_params(registry, params("Acme", {}, "u"));
  // All three operations are in the log although each value write failed, so one failure does not
  // end the sequence.
  EXPECT_THAT(registry.log(),
              ElementsAre("create_write " + kKey, "set BrandName=Acme", "delete CommandName", "set ScriptUrl=u"));
}

// The phase comes back exactly as stored, with no change of case, and only the lower case form
// equals kInstallPhasePending. A missing key, a missing value and a value that is not a string all
// read as nullopt.
TEST(ReadInstallPhase, ReadsTheValueAsStored) {
  MemoryRegistry registry;
  EXPECT_EQ(read_install_phase(registry), std::nullopt);
  registry.put(kHkcu, kKey, "BrandName", "x");
  EXPECT_EQ(read_install_phase(registry), std::nullopt);
  registry.put(kHkcu, kKey, "InstallPhase", "WSL-PENDING");
  EXPECT_EQ(read_install_phase(registry), "WSL-PENDING");
  registry.put(kHkcu, kKey, "InstallPhase", "wsl-pending");
  EXPECT_EQ(read_install_phase(registry), kInstallPhasePending);
  registry.put_non_string(kHkcu, kKey, "InstallPhase");
  EXPECT_EQ(read_install_phase(registry), std::nullopt);
}

// The value changes in a registry log, without the opening of keys.
std::vector<std::string> value_changes(const MemoryRegistry& registry) {
  std::vector<std::string> out;
  for (const std::string& entry : registry.log()) {
    // Entries such as create_write do not start with these words and fall away, so a test can
    // state the order of the value changes alone.
    if (entry.starts_with("set ") || entry.starts_with("delete ")) out.push_back(entry);
  }
  return out;
}

// ScriptUrl and InstallerDir outlive the clearing, so a later run without arguments can still find
// the script address.
TEST(ClearInstallRegistry, DeletesPhaseBrandAndCommandInThisOrderAndKeepsTheRest) {
  MemoryRegistry registry;
  for (const char* name : {"InstallPhase", "BrandName", "CommandName", "ScriptUrl", "InstallerDir"}) {
    registry.put(kHkcu, kKey, name, "v");
  }
  clear_install_registry(registry);
  EXPECT_THAT(value_changes(registry), ElementsAre("delete InstallPhase", "delete BrandName", "delete CommandName"));
  EXPECT_TRUE(registry.has_value(kHkcu, kKey, "ScriptUrl"));
  EXPECT_TRUE(registry.has_value(kHkcu, kKey, "InstallerDir"));
  EXPECT_FALSE(registry.has_value(kHkcu, kKey, "InstallPhase"));
}

TEST(ClearInstallRegistry, FailuresAreIgnored) {
  MemoryRegistry registry;
  registry.put(kHkcu, kKey, "CommandName", "v");
  registry.set_fail_value_writes(true);
  clear_install_registry(registry);  // every delete fails, and all three are still tried
  // InstallPhase and BrandName were not even stored here: the log counts attempts, not successes.
  EXPECT_EQ(value_changes(registry).size(), 3U);
  registry.set_fail_create_write(true);
  clear_install_registry(registry);
  EXPECT_TRUE(registry.has_value(kHkcu, kKey, "CommandName"));
}

}  // namespace
}  // namespace md
