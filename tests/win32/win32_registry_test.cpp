/*
 * Checks Win32Registry and its keys against the real registry. Fixture tests work below
 * HKEY_CURRENT_USER, and writable() must create the test's key before set_raw(), raw() or a reader
 * can open it. set_raw() and raw() call the Windows API directly, so tests can store data of any
 * type and size and see stored bytes without the class's own reading code. Reads answer nullopt
 * for a value that is missing or of another type, opening a missing key for reading gives null,
 * and failed writes carry the system's error text.
 */
#include "platform/win32/win32_registry.hpp"

#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "win32/win32_test_support.hpp"

#include "platform/win32/win32_text.hpp"

namespace md::win32 {
namespace {

using testing::wide;

// Every test works below a key of its own, removed with everything below it at the end.
class Win32RegistryTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so current_test_info() already names the running
  // test here. The process id keeps two runs of the program apart, the test name the tests of one
  // run.
  Win32RegistryTest()
      : path_("Software\\Morrowdesk\\Tests\\" + std::to_string(::GetCurrentProcessId()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name()) {}
  // RegDeleteTreeW removes the named key as well as what is below it. Its result is ignored
  // because some tests, such as MissingKeyOpensAsNull, never create the key.
  ~Win32RegistryTest() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, wide(path_).c_str()); }

  std::unique_ptr<RegistryKey> writable(const std::string& below = "") {
    auto key = registry_.create_write(Hive::CurrentUser, below.empty() ? path_ : path_ + "\\" + below);
    // EXPECT marks the test as failed and goes on to return null; ASSERT would not compile in a
    // function that returns a value.
    EXPECT_TRUE(key) << key.error();
    return key ? std::move(key).value() : nullptr;
  }

  // Stores raw data of any type, as another program might.
  void set_raw(const std::string& name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    // RegOpenKeyExW opens but never creates. A failed ASSERT_EQ leaves only this helper, so the
    // calling test goes on.
    ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, wide(path_).c_str(), 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    EXPECT_EQ(::RegSetValueExW(key, wide(name).c_str(), 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    ::RegCloseKey(key);
  }

  // The type and bytes of a stored value, straight from the registry.
  std::pair<DWORD, std::vector<BYTE>> raw(const std::string& name) {
    DWORD type = REG_NONE;
    DWORD size = 0;
    // Without a buffer the call only reports type and size. RRF_NOEXPAND keeps %NAME% parts as
    // they are stored.
    EXPECT_EQ(::RegGetValueW(HKEY_CURRENT_USER, wide(path_).c_str(), wide(name).c_str(), RRF_RT_ANY | RRF_NOEXPAND,
                             &type, nullptr, &size),
              ERROR_SUCCESS);
    std::vector<BYTE> data(size);
    EXPECT_EQ(::RegGetValueW(HKEY_CURRENT_USER, wide(path_).c_str(), wide(name).c_str(), RRF_RT_ANY | RRF_NOEXPAND,
                             &type, data.data(), &size),
              ERROR_SUCCESS);
    // The second call writes back the count it really filled, so the vector is cut to that before
    // a test compares bytes.
    data.resize(size);
    return {type, data};
  }

  Win32Registry registry_;
  std::string path_;
};

TEST_F(Win32RegistryTest, StringValuesRoundTripExactly) {
  // Texts that a careless conversion would change: quotes, a trailing backslash, line ends, a
  // character of two UTF-16 units. The 5000 letters take 10,002 bytes with their NUL, more than a
  // small fixed buffer holds.
  const std::vector<std::string> values = {
      "",
      "plain",
      "\xe4\xb8\xad\xe6\x96\x87",  // Chinese
      "it's 'quoted' \"twice\"",
      "C:\\Program Files\\Morrowdesk\\",
      "line one\r\nline two\ttab",
      "\xf0\x9f\x98\x80 outside the basic plane",
      std::string(5000, 'x'),
  };
  auto key = writable();
  ASSERT_NE(key, nullptr);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::string name = "Value" + std::to_string(i) + "\xe5\x90\x8d";  // a Unicode name too
    ASSERT_TRUE(key->set_string(name, values[i])) << name;
  }
  auto reader = registry_.open_read(Hive::CurrentUser, path_);
  ASSERT_NE(reader, nullptr);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::string name = "Value" + std::to_string(i) + "\xe5\x90\x8d";
    EXPECT_EQ(reader->get_string(name), values[i]) << name;
  }
}

// Looks at the stored bytes, since get_string() also accepts text without a NUL and would hide a
// missing one.
TEST_F(Win32RegistryTest, WritesRegSzWithTerminatingNul) {
  ASSERT_TRUE(writable()->set_string("BrandName", "Acme"));
  const auto [type, data] = raw("BrandName");
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  // Four letters of two bytes each, low byte first, and a two-byte NUL make ten bytes.
  const std::vector<BYTE> expected = {'A', 0, 'c', 0, 'm', 0, 'e', 0, 0, 0};
  EXPECT_EQ(data, expected);
}

TEST_F(Win32RegistryTest, EmptyStringIsPresentNotAbsent) {
  ASSERT_TRUE(writable()->set_string("Empty", ""));
  // The optional equals std::string() only if it holds an empty text; nullopt would fail the
  // comparison.
  EXPECT_EQ(registry_.open_read(Hive::CurrentUser, path_)->get_string("Empty"), std::string());
}

TEST_F(Win32RegistryTest, OverwriteReplacesValue) {
  auto key = writable();
  ASSERT_TRUE(key->set_string("ScriptUrl", "https://one.example/long/address"));
  // The second text is shorter than the first, so a leftover tail of the old value would show.
  ASSERT_TRUE(key->set_string("ScriptUrl", "short"));
  EXPECT_EQ(key->get_string("ScriptUrl"), "short");
}

TEST_F(Win32RegistryTest, MissingKeyOpensAsNull) {
  EXPECT_EQ(registry_.open_read(Hive::CurrentUser, path_ + "\\Nowhere"), nullptr);
  EXPECT_EQ(registry_.open_read(Hive::LocalMachine, "SOFTWARE\\Morrowdesk\\NoSuchKey\\Below"), nullptr);
}

TEST_F(Win32RegistryTest, MissingValueIsAbsent) {
  writable();
  EXPECT_EQ(registry_.open_read(Hive::CurrentUser, path_)->get_string("InstallPhase"), std::nullopt);
}

TEST_F(Win32RegistryTest, ValuesOfOtherTypesAreAbsent) {
  writable();
  const DWORD number = 7;
  set_raw("Dword", REG_DWORD, &number, sizeof number);
  // The literal's own closing NUL ends the list: a, NUL, b, NUL, NUL are five characters, which
  // sizeof counts as ten bytes.
  const wchar_t multi[] = L"a\0b\0";
  set_raw("Multi", REG_MULTI_SZ, multi, sizeof multi);
  // These are the very bytes of the UTF-16 text "hi" with its NUL, so only the type can rule the
  // value out.
  const BYTE binary[] = {'h', 0, 'i', 0, 0, 0};
  set_raw("Binary", REG_BINARY, binary, sizeof binary);
  auto key = registry_.open_read(Hive::CurrentUser, path_);
  EXPECT_EQ(key->get_string("Dword"), std::nullopt);
  EXPECT_EQ(key->get_string("Multi"), std::nullopt);
  EXPECT_EQ(key->get_string("Binary"), std::nullopt);
}

// ProxyEnable is read as a number: only a REG_DWORD of exactly four bytes is one.
TEST_F(Win32RegistryTest, DwordValues) {
  writable();
  struct Case {
    const char* name;
    DWORD type;
    std::vector<BYTE> bytes;
    std::optional<std::uint32_t> expected;
  };
  // Text, Binary and BigEndian have four bytes and fail by type alone; ShortDword and EmptyDword
  // have the right type and fail by size. Zero expects 0U, which must stay distinct from an absent
  // value.
  const std::vector<Case> cases = {
      {"One", REG_DWORD, {1, 0, 0, 0}, 1U},
      {"Zero", REG_DWORD, {0, 0, 0, 0}, 0U},
      {"Largest", REG_DWORD, {0xff, 0xff, 0xff, 0xff}, 0xFFFFFFFFU},
      {"Text", REG_SZ, {'1', 0, 0, 0}, std::nullopt},
      {"Qword", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}, std::nullopt},
      {"Binary", REG_BINARY, {1, 0, 0, 0}, std::nullopt},
      {"BigEndian", REG_DWORD_BIG_ENDIAN, {0, 0, 0, 1}, std::nullopt},
      {"ShortDword", REG_DWORD, {1, 0}, std::nullopt},
      {"EmptyDword", REG_DWORD, {}, std::nullopt},
  };
  for (const Case& c : cases) set_raw(c.name, c.type, c.bytes.data(), static_cast<DWORD>(c.bytes.size()));
  auto key = registry_.open_read(Hive::CurrentUser, path_);
  ASSERT_NE(key, nullptr);
  for (const Case& c : cases) EXPECT_EQ(key->get_dword(c.name), c.expected) << c.name;
  EXPECT_EQ(key->get_dword("Missing"), std::nullopt);
  // The byte 0xff never occurs in UTF-8, so this name has no UTF-16 form; the read reports that as
  // an absent value.
  EXPECT_EQ(key->get_dword("bad\xff"), std::nullopt);
}

// Unlike the types in ValuesOfOtherTypesAreAbsent, REG_EXPAND_SZ counts as a string. Expansion
// would put the machine's Windows folder in place of %SystemRoot% and fail the comparison.
TEST_F(Win32RegistryTest, ExpandableStringIsReadUnexpanded) {
  writable();
  const wchar_t text[] = L"%SystemRoot%\\x";
  set_raw("Expand", REG_EXPAND_SZ, text, sizeof text);
  EXPECT_EQ(registry_.open_read(Hive::CurrentUser, path_)->get_string("Expand"), "%SystemRoot%\\x");
}

// Other programs store strings without their NUL, with an odd byte count, or with text
// after a NUL; and UTF-16 that is not valid Unicode.
TEST_F(Win32RegistryTest, StringsAsOtherProgramsStoreThem) {
  writable();
  struct Case {
    const char* name;
    std::wstring stored;  // the bytes stored are exactly these characters
    DWORD extra_byte;     // 1 stores one more (odd) byte
    std::optional<std::string> expected;
  };
  // The explicit lengths matter, because a std::wstring built from a literal alone stops at the
  // first NUL. TextAfterNul keeps 5 + 1 + 6 + 1 = 13 characters, of which the first five come
  // back. A lone surrogate has no UTF-8 form, and the whole value is then absent rather than
  // shortened.
  const std::vector<Case> cases = {
      {"NoTerminator", L"abc", 0, "abc"},
      {"OddSize", std::wstring(L"ab\0", 3), 1, "ab"},
      {"TextAfterNul", std::wstring(L"first\0second\0", 13), 0, "first"},
      {"Surrogate", std::wstring(L"x\xd800y\0", 4), 0, std::nullopt},
      {"NothingStored", L"", 0, ""},
  };
  for (const Case& c : cases) {
    // For OddSize, three characters of two bytes and one extra make 7 bytes. The vector starts
    // zeroed, so the odd byte is 0.
    std::vector<BYTE> bytes(c.stored.size() * sizeof(wchar_t) + c.extra_byte, 0);
    std::copy_n(reinterpret_cast<const BYTE*>(c.stored.data()), c.stored.size() * sizeof(wchar_t), bytes.begin());
    set_raw(c.name, REG_SZ, bytes.data(), static_cast<DWORD>(bytes.size()));
  }
  auto key = registry_.open_read(Hive::CurrentUser, path_);
  for (const Case& c : cases) EXPECT_EQ(key->get_string(c.name), c.expected) << c.name;
}

// Lists of texts (the policy AllowedScriptHosts) as administrators' tools store them, and
// as hand-written data may: without the last terminators, with an odd byte.
TEST_F(Win32RegistryTest, MultiStringValues) {
  writable();
  using Entries = std::vector<std::string>;
  struct Case {
    const char* name;
    DWORD type;
    std::wstring stored;  // the bytes stored are exactly these characters
    DWORD extra_byte;     // 1 stores one more (odd) byte
    std::optional<Entries> expected;
  };
  // An empty entry ends the list, so TextAfterListEnd yields just "a"; the end of the data ends it
  // too, as in NoListEnd. An empty list is present as Entries{}, while a lone surrogate in one
  // entry makes the whole list absent. Number stores 01 00 00 00, a well-formed REG_DWORD, and is
  // refused for its type.
  const std::vector<Case> cases = {
      {"Two", REG_MULTI_SZ, std::wstring(L"a.example\0*.corp.example\0\0", 26), 0,
       Entries{"a.example", "*.corp.example"}},
      {"Unicode", REG_MULTI_SZ, std::wstring(L"\x4e2d.example\0\0", 11), 0, Entries{"\xe4\xb8\xad.example"}},
      {"NoListEnd", REG_MULTI_SZ, std::wstring(L"a\0b\0", 4), 0, Entries{"a", "b"}},
      {"NoTerminatorAtAll", REG_MULTI_SZ, L"only", 0, Entries{"only"}},
      {"OddSize", REG_MULTI_SZ, std::wstring(L"a\0\0", 3), 1, Entries{"a"}},
      {"TextAfterListEnd", REG_MULTI_SZ, std::wstring(L"a\0\0b\0\0", 6), 0, Entries{"a"}},
      {"Empty", REG_MULTI_SZ, std::wstring(L"\0", 1), 0, Entries{}},
      {"NothingStored", REG_MULTI_SZ, L"", 0, Entries{}},
      {"Surrogate", REG_MULTI_SZ, std::wstring(L"ok\0x\xd800\0\0", 7), 0, std::nullopt},
      {"PlainString", REG_SZ, std::wstring(L"a.example\0", 10), 0, std::nullopt},
      {"Number", REG_DWORD, std::wstring(L"\x0001\0", 2), 0, std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<BYTE> bytes(c.stored.size() * sizeof(wchar_t) + c.extra_byte, 0);
    std::copy_n(reinterpret_cast<const BYTE*>(c.stored.data()), c.stored.size() * sizeof(wchar_t), bytes.begin());
    set_raw(c.name, c.type, bytes.data(), static_cast<DWORD>(bytes.size()));
  }
  auto key = registry_.open_read(Hive::CurrentUser, path_);
  ASSERT_NE(key, nullptr);
  for (const Case& c : cases) EXPECT_EQ(key->get_multi_string(c.name), c.expected) << c.name;
  EXPECT_EQ(key->get_multi_string("Missing"), std::nullopt);
  // A list is not a string either.
  EXPECT_EQ(key->get_string("Two"), std::nullopt);
}

TEST_F(Win32RegistryTest, DeleteValue) {
  auto key = writable();
  ASSERT_TRUE(key->set_string("InstallPhase", "wsl-pending"));
  // A second value is stored to show that deleting one leaves its neighbour alone.
  ASSERT_TRUE(key->set_string("ScriptUrl", "https://x.example"));
  ASSERT_TRUE(key->delete_value("InstallPhase"));
  auto reader = registry_.open_read(Hive::CurrentUser, path_);
  EXPECT_EQ(reader->get_string("InstallPhase"), std::nullopt);
  EXPECT_EQ(reader->get_string("ScriptUrl"), "https://x.example");
}

TEST_F(Win32RegistryTest, DeletingMissingValueFailsWithSystemText) {
  auto deleted = writable()->delete_value("KestroInstall");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error(), system_error_text(ERROR_FILE_NOT_FOUND));
}

// Nothing has created the test's own key yet, so create_write() has to make that as well as the
// four levels of run_once.
TEST_F(Win32RegistryTest, CreateWriteMakesMissingParents) {
  const std::string run_once = "Microsoft\\Windows\\CurrentVersion\\RunOnce";
  EXPECT_EQ(registry_.open_read(Hive::CurrentUser, path_ + "\\" + run_once), nullptr);
  auto key = writable(run_once);
  ASSERT_NE(key, nullptr);
  // Windows runs a RunOnce value as a command line, so the quotes around the path with spaces must
  // come back unchanged.
  const std::string command = "\"C:\\Program Files\\Morrowdesk\\morrowdesk-installer.exe\" --resume-install";
  ASSERT_TRUE(key->set_string("KestroInstall", command));
  auto reader = registry_.open_read(Hive::CurrentUser, path_ + "\\" + run_once);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->get_string("KestroInstall"), command);
  // Opening an existing key for writing keeps what it holds.
  EXPECT_EQ(writable(run_once)->get_string("KestroInstall"), command);
}

TEST_F(Win32RegistryTest, KeyOpenedForReadingRefusesWrites) {
  // The key must exist first, or open_read() would give null and the write would never be tried.
  writable();
  auto reader = registry_.open_read(Hive::CurrentUser, path_);
  ASSERT_NE(reader, nullptr);
  auto written = reader->set_string("BrandName", "x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), system_error_text(ERROR_ACCESS_DENIED));
}

// Two kinds of bad text get two different errors: bytes that are not UTF-8 cannot be converted,
// and a NUL inside would cut the text short for an API that takes NUL-ended names.
TEST_F(Win32RegistryTest, TextsThatCannotBePassedAreRefused) {
  auto key = writable();
  for (auto status : {key->set_string("bad\xff", "x"), key->set_string("Name", "bad\xff")}) {
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), system_error_text(ERROR_NO_UNICODE_TRANSLATION));
  }
  // The length 3 keeps the NUL and the b; without it std::string would hold only "a".
  for (auto status : {key->set_string(std::string("a\0b", 3), "x"), key->set_string("Name", std::string("a\0b", 3))}) {
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), system_error_text(ERROR_INVALID_PARAMETER));
  }
  EXPECT_EQ(key->get_string("bad\xff"), std::nullopt);
  // With the same bad bytes in a key path, creating reports an error, whose wording is left open
  // here, while opening for reading gives null.
  auto created = registry_.create_write(Hive::CurrentUser, path_ + "\\bad\xff");
  ASSERT_FALSE(created);
  EXPECT_FALSE(created.error().empty());
  EXPECT_EQ(registry_.open_read(Hive::CurrentUser, path_ + "\\bad\xff"), nullptr);
}

// The operating-system fields read the local machine's Windows version key.
TEST(Win32RegistryLocalMachine, ReadsWindowsVersion) {
  // No fixture is needed, as nothing is written that would have to be removed.
  Win32Registry registry;
  auto key = registry.open_read(Hive::LocalMachine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
  ASSERT_NE(key, nullptr);
  const auto product = key->get_string("ProductName");
  ASSERT_TRUE(product.has_value());
  EXPECT_NE(product->find("Windows"), std::string::npos) << *product;
  const auto build = key->get_string("CurrentBuild");
  ASSERT_TRUE(build.has_value());
  EXPECT_FALSE(build->empty());
}

}  // namespace
}  // namespace md::win32
