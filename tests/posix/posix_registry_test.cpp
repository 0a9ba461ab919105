/*
 * Checks the registry that stands on directories: hives and key path components become folders,
 * and values become files holding just their text. Tests write through a RegistryKey and look at
 * the disk, or put files on the disk and read them through the key. Key paths and value names that
 * could lead outside their folder must be refused without touching anything. The last part runs
 * the install parameter functions on top of this registry and checks how its root is chosen.
 */
#include "platform/posix/posix_registry.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "posix/temp_dir.hpp"

#include "core/model/install_params.hpp"
#include "platform/posix/posix_files.hpp"

namespace md::posix {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;
using testing::UnorderedElementsAre;

constexpr std::string_view kInstall = "Software\\Morrowdesk\\Install";

// Directory iteration has no fixed order, so callers compare with UnorderedElementsAre. A missing
// directory throws, which fails the test.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path().filename().string());
  return out;
}

class DirectoryRegistryTest : public testing::Test {
 protected:
  TempDir dir;
  // Only the path is formed here, and nothing creates the folder. Several tests rely on that when
  // they check that root does not exist afterwards.
  fs::path root = dir / "registry";
  fs::path install_dir = root / "HKEY_CURRENT_USER" / "Software" / "Morrowdesk" / "Install";
  DirectoryRegistry registry{root};

  // Throws on failure because ASSERT macros work only in functions returning void; GoogleTest
  // reports the exception as a failure of the running test. The caller owns the returned key.
  std::unique_ptr<RegistryKey> writable(Hive hive = Hive::CurrentUser, std::string_view path = kInstall) {
    auto key = registry.create_write(hive, path);
    if (!key) throw std::runtime_error(key.error());
    return std::move(key).value();
  }
};

TEST_F(DirectoryRegistryTest, ValueIsAFileHoldingExactlyItsText) {
  auto key = writable();
  ASSERT_TRUE(key->set_string("BrandName", "Acme 墨"));
  ASSERT_TRUE(key->set_string("CommandName", ""));
  ASSERT_TRUE(key->set_string("ScriptUrl", "line one\nline two\n"));
  EXPECT_EQ(read_file(install_dir / "BrandName"), "Acme 墨");
  EXPECT_EQ(read_file(install_dir / "CommandName"), "");
  EXPECT_EQ(read_file(install_dir / "ScriptUrl"), "line one\nline two\n");
  EXPECT_THAT(names_in(install_dir), UnorderedElementsAre("BrandName", "CommandName", "ScriptUrl"));
}

TEST_F(DirectoryRegistryTest, HivesAreSeparateDirectories) {
  ASSERT_TRUE(writable(Hive::LocalMachine, "Software\\Microsoft\\Windows NT\\CurrentVersion")->set_string("a", "1"));
  EXPECT_EQ(read_file(root / "HKEY_LOCAL_MACHINE" / "Software" / "Microsoft" / "Windows NT" / "CurrentVersion" / "a"),
            "1");
  // The same path under another hive must not be found, which shows that the hive is part of the
  // location.
  EXPECT_EQ(registry.open_read(Hive::CurrentUser, "Software\\Microsoft\\Windows NT\\CurrentVersion"), nullptr);
  ASSERT_TRUE(writable(Hive::Users, "S-1-5-21-7-1001\\Software")->set_string("b", "2"));
  EXPECT_EQ(read_file(root / "HKEY_USERS" / "S-1-5-21-7-1001" / "Software" / "b"), "2");
  EXPECT_EQ(registry.open_read(Hive::CurrentUser, "S-1-5-21-7-1001\\Software"), nullptr);
}

TEST_F(DirectoryRegistryTest, FilesWrittenByOthersAreRead) {
  write_file(install_dir / "InstallPhase", "wsl-pending");
  // Neither of these two values is valid UTF-8: E9 starts a sequence that never continues, and C0
  // AF is an overlong form of the slash. Both must read as absent rather than as damaged text.
  write_file(install_dir / "Latin1", "caf\xE9");
  write_file(install_dir / "Overlong", "\xC0\xAF");
  fs::create_directories(install_dir / "Folder");
  const auto key = registry.open_read(Hive::CurrentUser, kInstall);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->get_string("InstallPhase"), "wsl-pending");
  EXPECT_EQ(key->get_string("Latin1"), std::nullopt);
  EXPECT_EQ(key->get_string("Overlong"), std::nullopt);
  EXPECT_EQ(key->get_string("Folder"), std::nullopt);
  EXPECT_EQ(key->get_string("Missing"), std::nullopt);
}

TEST_F(DirectoryRegistryTest, MissingKeyCannotBeOpenedForReading) {
  EXPECT_EQ(registry.open_read(Hive::CurrentUser, kInstall), nullptr);
  // A failed read must not create the root as a side effect.
  EXPECT_FALSE(fs::exists(root));
}

TEST_F(DirectoryRegistryTest, OverwriteIsAtomicAndLeavesNoTemporaryFiles) {
  auto key = writable();
  // Repeated overwriting gives a forgotten temporary file many chances to show up in the listing
  // below.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(key->set_string("BrandName", "value " + std::to_string(i)));
  EXPECT_EQ(read_file(install_dir / "BrandName"), "value 19");
  EXPECT_THAT(names_in(install_dir), UnorderedElementsAre("BrandName"));
}

TEST_F(DirectoryRegistryTest, DeleteRemovesTheFileAndMissingValuesFail) {
  auto key = writable();
  ASSERT_TRUE(key->set_string("BrandName", "x"));
  EXPECT_TRUE(key->delete_value("BrandName"));
  EXPECT_FALSE(fs::exists(install_dir / "BrandName"));
  // The value is already gone, so a second delete reports failure. The key's own directory stays,
  // even when empty.
  EXPECT_FALSE(key->delete_value("BrandName"));
  EXPECT_TRUE(fs::is_directory(install_dir));
}

struct PathCase {
  const char* name;
  std::string key_path;
};

// GoogleTest finds this function by argument lookup and prints the short case name instead of the
// raw bytes of the struct.
void PrintTo(const PathCase& c, std::ostream* out) { *out << c.name; }

class RegistryUnsafeKeyPath : public DirectoryRegistryTest, public testing::WithParamInterface<PathCase> {};

TEST_P(RegistryUnsafeKeyPath, IsRefusedAndNothingIsCreated) {
  // Gives an escaping path something real to find. Followed literally, Software\..\..\..\outside
  // climbs from Software to the hive, to root and to dir, and then enters this folder, so
  // open_read would return a key.
  write_file(dir / "outside" / "x", "secret");
  EXPECT_FALSE(registry.create_write(Hive::CurrentUser, GetParam().key_path).ok());
  EXPECT_EQ(registry.open_read(Hive::CurrentUser, GetParam().key_path), nullptr);
  // Refusal has to come before any directory is made, even for paths whose first component is
  // fine.
  EXPECT_FALSE(fs::exists(root)) << "created below " << root;
}

// The NUL case needs its length, 4 + 1 + 4 = 9, or the string would end at "Soft" and be an
// ordinary path. The case names become part of the test names, so they use only letters and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegistryUnsafeKeyPath,
    testing::Values(PathCase{"dot_dot", "Software\\..\\..\\..\\outside"}, PathCase{"dot_dot_alone", ".."},
                    PathCase{"dot", "Software\\.\\x"}, PathCase{"slash", "Software/../../outside"},
                    PathCase{"slash_inside", "Soft/ware"}, PathCase{"empty_component", "Software\\\\Morrowdesk"},
                    PathCase{"trailing_backslash", "Software\\"}, PathCase{"empty", ""},
                    PathCase{"nul", std::string("Soft\0ware", 9)}),
    [](const testing::TestParamInfo<PathCase>& param_info) { return std::string(param_info.param.name); });

TEST_F(DirectoryRegistryTest, UnsafeValueNamesAreRefused) {
  auto key = writable();
  // This file lies one level above the key's folder, exactly where "../peek" would lead. If the
  // name were followed, the read would return its text and the delete would remove it.
  write_file(dir / "registry" / "HKEY_CURRENT_USER" / "Software" / "Morrowdesk" / "peek", "outside the key");
  for (const char* name : {"..", ".", "", "a/b", "../peek"}) {
    EXPECT_FALSE(key->set_string(name, "x")) << name;
    EXPECT_EQ(key->get_string(name), std::nullopt) << name;
    EXPECT_FALSE(key->delete_value(name)) << name;
  }
  EXPECT_TRUE(fs::exists(root / "HKEY_CURRENT_USER" / "Software" / "Morrowdesk" / "peek"));
  EXPECT_TRUE(names_in(install_dir).empty());
}

TEST_F(DirectoryRegistryTest, RootThatIsAFileMakesCreateWriteFail) {
  write_file(root, "not a directory");
  EXPECT_FALSE(registry.create_write(Hive::CurrentUser, kInstall).ok());
  // Saving has no result to check here; what matters is that it neither throws nor replaces the
  // file at root.
  save_install_params(registry, InstallParams{.brand_name = "Acme", .command_name = {}, .script_url = {}});
  EXPECT_EQ(read_file(root), "not a directory");
}

TEST_F(DirectoryRegistryTest, KeyThatIsAFileCannotBeWritten) {
  write_file(install_dir, "a file where the key should be");
  EXPECT_FALSE(registry.create_write(Hive::CurrentUser, kInstall).ok());
  EXPECT_EQ(registry.open_read(Hive::CurrentUser, kInstall), nullptr);
}

TEST_F(DirectoryRegistryTest, ValueWriteFailsWhenTheKeyVanished) {
  auto key = writable();
  // The key was opened while its folder existed. Putting a file at root also stops the write from
  // succeeding by making the folders again.
  fs::remove_all(root);
  write_file(root, "now a file");
  EXPECT_FALSE(key->set_string("BrandName", "x"));
}

TEST_F(DirectoryRegistryTest, InstallParametersRoundTripThroughTheDirectories) {
  save_install_params(registry,
                      InstallParams{.brand_name = {}, .command_name = "acme", .script_url = "https://h/i.ps1"});
  // The empty brand name leaves no BrandName file, rather than an empty one.
  EXPECT_THAT(names_in(install_dir), UnorderedElementsAre("CommandName", "ScriptUrl"));
  PosixFileSystem files;
  EXPECT_EQ(resolve_install_params({}, registry, files),
            (InstallParams{.brand_name = {}, .command_name = "acme", .script_url = "https://h/i.ps1"}));
  write_file(install_dir / "InstallPhase", "wsl-pending");
  EXPECT_EQ(read_install_phase(registry), "wsl-pending");
  clear_install_registry(registry);
  // Clearing removes CommandName and InstallPhase but keeps ScriptUrl, so the key itself survives
  // too.
  EXPECT_THAT(names_in(install_dir), UnorderedElementsAre("ScriptUrl"));
}

TEST_F(DirectoryRegistryTest, BrandFileInTheInstallerDir) {
  const fs::path installer = dir / "installer dir";
  // The text is the tail of a command line with line breaks around it. The quoted address becomes
  // script_url, and the words after -BrandName and -CommandName become the two names.
  write_file(installer / "morrowdesk_brand.txt",
             "\r\nirm 'https://host/x/install.ps1'))) -BrandName Acme -CommandName acme\r\n");
  // InstallerDir is the only value stored, so the three results below must come from the brand
  // file in that folder.
  ASSERT_TRUE(writable()->set_string("InstallerDir", installer.string()));
  PosixFileSystem files;
  EXPECT_EQ(resolve_install_params({}, registry, files),
            (InstallParams{.brand_name = "Acme", .command_name = "acme", .script_url = "https://host/x/install.ps1"}));
}

TEST(DefaultRegistryRoot, FromTheVariables) {
  {
    // With both variables set, MORROWDESK_REGISTRY_DIR wins and is used as it stands, with nothing
    // appended.
    ScopedEnv a("MORROWDESK_REGISTRY_DIR", "/r");
    ScopedEnv b("XDG_DATA_HOME", "/d");
    EXPECT_EQ(default_registry_root(), fs::path("/r"));
  }
  {
    // An empty variable counts as not set, so the choice falls to XDG_DATA_HOME with
    // morrowdesk/registry below it.
    ScopedEnv a("MORROWDESK_REGISTRY_DIR", "");
    ScopedEnv b("XDG_DATA_HOME", "/d");
    EXPECT_EQ(default_registry_root(), fs::path("/d/morrowdesk/registry"));
  }
  {
    // With neither variable present, HOME supplies the base through .local/share.
    ScopedEnv a("MORROWDESK_REGISTRY_DIR", std::nullopt);
    ScopedEnv b("XDG_DATA_HOME", std::nullopt);
    ScopedEnv c("HOME", "/home/u");
    EXPECT_EQ(default_registry_root(), fs::path("/home/u/.local/share/morrowdesk/registry"));
  }
}

}  // namespace
}  // namespace md::posix
