// The WebView2 Runtime lookup rules and the notes the window shows without a page.
#include "shell/win32/webview2_runtime.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/win32/win32_environment.hpp"
#include "platform/win32/win32_text.hpp"

namespace md::win32 {
namespace {

// Each part must fit 32 bits: 4294967295 passes and 4294967296, one more, is refused rather than
// wrapped. The text is taken whole, without trimming, so a trailing space or a leading plus sign
// refuses it.
TEST(RuntimeVersion, ParsesOnlyFourDecimalParts) {
  struct Case {
    const wchar_t* text;
    std::optional<RuntimeVersion> expected;
  };
  const Case cases[] = {
      {L"144.0.3719.77", RuntimeVersion{144, 0, 3719, 77}},
      {L"0.0.0.0", RuntimeVersion{0, 0, 0, 0}},
      {L"4294967295.1.2.3", RuntimeVersion{4294967295U, 1, 2, 3}},
      {L"4294967296.1.2.3", std::nullopt},
      {L"144.0.3719", std::nullopt},
      {L"144.0.3719.77.1", std::nullopt},
      {L"144..3719.77", std::nullopt},
      {L"144.0.3719.77 ", std::nullopt},
      {L"+144.0.3719.77", std::nullopt},
      {L"144.0.3719.7a", std::nullopt},
      {L"", std::nullopt},
      {L"\x0661\x0664\x0664.0.1.1", std::nullopt},  // digits of another script
  };
  // The loop variable must stay a reference into the array: the rows have no names, and
  // subtracting the array's start from its address gives the row number printed on a failure.
  for (const Case& c : cases) {
    EXPECT_EQ(parse_runtime_version(c.text), c.expected) << "case " << (&c - cases);
  }
}

constexpr wchar_t kFolder[] = L"C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\144.0.3719.77";
// This is kFolder followed by \EBWebView\x64\EmbeddedBrowserWebView.dll, so the two constants have
// to change together.
constexpr wchar_t kLibrary[] =
    L"C:\\Program Files "
    L"(x86)\\Microsoft\\EdgeWebView\\Application\\144.0.3719.77\\EBWebView\\x64\\EmbeddedBrowserWebView."
    L"dll";

RuntimeRecord record(const wchar_t* version, const wchar_t* folder) {
  return RuntimeRecord{.version = version, .folder = folder};
}

// The rows fix the order of choice. A usable machine-wide record wins, a per-user one counts only
// when the program is not elevated, and TooOld is reported only when no usable record is left. A
// record with a malformed version or an unacceptable folder counts as Missing.
TEST(RuntimeChoice, TableOfRegistryStates) {
  using P = RuntimeChoice::Problem;
  const auto good = record(L"144.0.3719.77", kFolder);
  const auto user_good =
      record(L"143.0.3650.80", L"C:\\Users\\me\\AppData\\Local\\Microsoft\\EdgeWebView\\143.0.3650.80");
  // 109 lies below the minimum of 110.0.1587.40, so this record is well formed and fails on its
  // age alone.
  const auto old =
      record(L"109.0.1518.78", L"C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\109.0.1518.78");
  struct Case {
    const char* name;
    std::optional<RuntimeRecord> machine;
    std::optional<RuntimeRecord> user;
    bool elevated;
    P problem;
    // Compared only in rows that expect Problem::None; in the other rows the value is a filler.
    bool per_user;
  };
  // The last two rows pin the limit to the fourth part: 110.0.1587.40 is accepted and
  // 110.0.1587.39 is TooOld. A change of the minimum has to move both rows, and the old-runtime
  // note test below, which expects the same number.
  const Case cases[] = {
      {"machine-wide runtime", good, std::nullopt, true, P::None, false},
      {"machine-wide first even with a user runtime", good, user_good, false, P::None, false},
      {"nothing recorded", std::nullopt, std::nullopt, true, P::Missing, false},
      {"elevated ignores a per-user runtime", std::nullopt, user_good, true, P::Missing, false},
      {"unelevated takes a per-user runtime", std::nullopt, user_good, false, P::None, true},
      {"pv 0.0.0.0 means uninstalled", record(L"0.0.0.0", kFolder), std::nullopt, true, P::Missing, false},
      {"no pv", record(L"", kFolder), std::nullopt, true, P::Missing, false},
      {"no folder", record(L"144.0.3719.77", L""), std::nullopt, true, P::Missing, false},
      {"folder without a version", record(L"144.0.3719.77", L"C:\\Runtime"), std::nullopt, true, P::Missing, false},
      {"relative folder", record(L"144.0.3719.77", L"EdgeWebView\\144.0.3719.77"), std::nullopt, true, P::Missing,
       false},
      {"folder climbing out", record(L"144.0.3719.77", L"C:\\Program Files\\..\\Users\\x\\144.0.3719.77"), std::nullopt,
       true, P::Missing, false},
      {"device path", record(L"144.0.3719.77", L"\\\\?\\C:\\x\\144.0.3719.77"), std::nullopt, true, P::Missing, false},
      {"too old", old, std::nullopt, true, P::TooOld, false},
      {"too old machine-wide, newer per-user, unelevated", old, user_good, false, P::None, true},
      {"too old machine-wide, per-user ignored when elevated", old, user_good, true, P::TooOld, false},
      {"exactly the minimum", record(L"110.0.1587.40", L"D:\\rt\\110.0.1587.40"), std::nullopt, true, P::None, false},
      {"just below the minimum", record(L"110.0.1587.39", L"D:\\rt\\110.0.1587.39"), std::nullopt, true, P::TooOld,
       false},
  };
  for (const Case& c : cases) {
    // Adds the row's name to a failure of the checks below, which would otherwise show only the
    // differing values.
    SCOPED_TRACE(c.name);
    const RuntimeChoice choice = choose_runtime(c.machine, c.user, c.elevated);
    EXPECT_EQ(choice.problem, c.problem);
    if (c.problem == P::None) {
      EXPECT_EQ(choice.per_user, c.per_user);
    }
  }
}

TEST(RuntimeChoice, LibraryIsTheX64LibraryInTheVersionFolder) {
  const RuntimeChoice choice = choose_runtime(record(L"144.0.3719.77", kFolder), std::nullopt, true);
  // Stops here on a problem, since the library and version below are worth comparing only for a
  // runtime that was chosen.
  ASSERT_EQ(choice.problem, RuntimeChoice::Problem::None);
  EXPECT_EQ(choice.library, kLibrary);
  // The parentheses around the expected version are needed: the preprocessor does not group by
  // braces and would split the macro's arguments at these commas.
  EXPECT_EQ(choice.version, (RuntimeVersion{144, 0, 3719, 77}));
  // A trailing separator in the registry changes nothing.
  const std::wstring with_slash = std::wstring(kFolder) + L"\\";
  // The expected path has a single separator before EBWebView, so one that ends the recorded
  // folder must not be doubled.
  EXPECT_EQ(choose_runtime(record(L"144.0.3719.77", with_slash.c_str()), std::nullopt, true).library, kLibrary);
}

// The browser runs as the desktop's user at medium integrity, so its folder is that user's,
// and the runtime makes it: the program neither creates it nor sets rights on it.
TEST(DataFolder, IsTheUsersLocalFolderLeftToTheRuntime) {
  const auto local = known_folder_path(FOLDERID_LocalAppData);
  // The next line dereferences the result, so the test has to stop here when Windows gives no
  // folder.
  ASSERT_TRUE(local);
  const std::wstring expected = *local + L"\\Morrowdesk\\WebView2";
  // A fresh prefix has none; a folder a web view made there before stays as it is.
  const bool there_before = ::GetFileAttributesW(expected.c_str()) != INVALID_FILE_ATTRIBUTES;
  const auto folder = prepare_data_folder(L"");
  ASSERT_TRUE(folder) << folder.error();
  // Windows paths normally ignore case, so a difference in case alone is no failure.
  EXPECT_TRUE(equal_ignoring_case(folder.value(), expected)) << to_utf8_lossy(folder.value());
  // Only a folder that was absent before the call can show that the call did not create it. On a
  // machine where it already exists this check is skipped.
  if (!there_before) {
    EXPECT_EQ(::GetFileAttributesW(expected.c_str()), INVALID_FILE_ATTRIBUTES);
  }
}

TEST(RuntimeNotes, SayWhatFailedAndWhatToDo) {
  const std::string missing = missing_runtime_note();
  EXPECT_TRUE(missing.starts_with("The WebView2 Runtime is not installed")) << missing;
  EXPECT_NE(missing.find(kRuntimeDownloadUrl), std::string::npos);
  EXPECT_NE(missing.find("notification area"), std::string::npos);

  // The note must give both numbers, the version found (109.0.1518.78) and the lowest one accepted
  // (110.0.1587.40).
  const std::string old = old_runtime_note(RuntimeVersion{109, 0, 1518, 78});
  EXPECT_TRUE(old.starts_with("The WebView2 Runtime on this computer is too old")) << old;
  EXPECT_NE(old.find("109.0.1518.78"), std::string::npos);
  EXPECT_NE(old.find("110.0.1587.40"), std::string::npos);
  EXPECT_NE(old.find(kRuntimeDownloadUrl), std::string::npos);

  // Anything else names what failed, the system's reason and the code, and never sends the
  // user to install a runtime that is there.
  const std::string denied = page_failure_note("the web view's environment could not be created", E_ACCESSDENIED);
  EXPECT_TRUE(
      denied.starts_with("The installer page cannot be shown: the web view's environment could not be created: "))
      << denied;
  // 0x80070005 is the value of E_ACCESSDENIED, printed in parentheses.
  EXPECT_NE(denied.find("(0x80070005)"), std::string::npos) << denied;
  // The search is case-sensitive, so the lower-case "installer" at the start of the note does not
  // match; only a capitalised "Install" would.
  EXPECT_EQ(denied.find("Install"), std::string::npos) << denied;
  EXPECT_EQ(denied.find(kRuntimeDownloadUrl), std::string::npos) << denied;
  // ERROR_INVALID_STATE is 5023, or 0x139F, and HRESULT_FROM_WIN32 puts it under 0x8007. The F
  // also pins upper-case digits.
  EXPECT_EQ(hresult_text(HRESULT_FROM_WIN32(ERROR_INVALID_STATE)), "0x8007139F");
}

}  // namespace
}  // namespace md::win32
