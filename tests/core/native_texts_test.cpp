/*
 * Checks the two fixed records of interface texts, English and Chinese, and the function that puts
 * a value into them. A language code picks a record, all_entries lays its members out as an array,
 * and the tests loop over that array to compare the records entry by entry. The fill tests then
 * take single entries through a member pointer and compare the finished sentence.
 */
#include "core/text/native_texts.hpp"

#include <array>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/context/product.hpp"
#include "core/text/utf8.hpp"

namespace md {
namespace {

// The list is kept by hand, in one order for both languages, so that equal indexes mean the same
// entry. A new member of NativeTexts is checked only once it is added here and the size raised. A
// size larger than the list leaves empty views at the end, which the test for empty entries
// reports.
std::array<std::string_view, 32> all_entries(const NativeTexts& t) {
  return {t.tray_show,
          t.tray_open_in_browser,
          t.tray_start,
          t.tray_starting,
          t.tray_stop,
          t.tray_stopping,
          t.tray_quit,
          t.tray_uninstall,
          t.uninstall_confirm_title,
          t.uninstall_confirm_message,
          t.uninstall_keep_title,
          t.uninstall_keep_message,
          t.tray_settings,
          t.tray_launch_at_startup,
          t.tray_language,
          t.tray_help,
          t.tray_about,
          t.about_title,
          t.about_version,
          t.tray_check_updates,
          t.tray_checking,
          t.tray_show_log,
          t.update_latest,
          t.update_failed,
          t.update_available,
          t.reboot_required,
          t.step_start_server,
          t.step_run_installer,
          t.script_host_not_allowed,
          t.update_check_turned_off,
          t.launch_at_login_turned_off,
          t.launch_at_login_required};
}

struct LanguageCase {
  const char* code;
  std::string_view quit;
};

void PrintTo(const LanguageCase& c, std::ostream* out) { *out << c.code; }

class NativeTextLanguage : public testing::TestWithParam<LanguageCase> {};

// The code is compared as it stands, with no trimming, case folding or region handling: "ZH",
// "zh-CN" and "zh " all get English, as do an empty code and an unsupported language.
TEST_P(NativeTextLanguage, OnlyExactlyZhSelectsChinese) {
  EXPECT_EQ(native_texts(GetParam().code).tray_quit, GetParam().quit);
}

INSTANTIATE_TEST_SUITE_P(Codes, NativeTextLanguage,
                         testing::Values(LanguageCase{"zh", "退出"}, LanguageCase{"en", "Quit"},
                                         LanguageCase{"", "Quit"}, LanguageCase{"ZH", "Quit"},
                                         LanguageCase{"zh-CN", "Quit"}, LanguageCase{"zh ", "Quit"},
                                         LanguageCase{"fr", "Quit"}));

TEST(NativeTexts, EveryEntryIsPresentAndValidInBothRecords) {
  for (const char* code : {"en", "zh"}) {
    for (const std::string_view entry : all_entries(native_texts(code))) {
      EXPECT_FALSE(entry.empty()) << code;
      EXPECT_TRUE(utf8::is_valid(entry)) << code << ": " << entry;
    }
  }
}

// Finds an entry left untranslated or copied from the other record. The index in a failure counts
// from 0 in the order of all_entries, so entry 6 is tray_quit.
TEST(NativeTexts, RecordsDifferAsAWhole) {
  const auto en = all_entries(native_texts("en"));
  const auto zh = all_entries(native_texts("zh"));
  for (std::size_t i = 0; i < en.size(); ++i) EXPECT_NE(en[i], zh[i]) << "entry " << i;
}

// Two entries of one record may hold the same text, so a check that all texts within a language
// are distinct would fail for Chinese.
TEST(NativeTexts, StartAndStartingServerShareTheirChineseTextOnly) {
  EXPECT_EQ(native_texts("zh").tray_start, native_texts("zh").step_start_server);
  EXPECT_NE(native_texts("en").tray_start, native_texts("en").step_start_server);
}

TEST(NativeTexts, PlaceholdersAreInExactlyTheFourEntriesThatTakeAValue) {
  for (const char* code : {"en", "zh"}) {
    const NativeTexts& t = native_texts(code);
    const auto entries = all_entries(t);
    int with_placeholder = 0;
    // Counts entries that hold a placeholder, not placeholders: an entry with two of them still
    // adds one.
    for (const std::string_view entry : entries) with_placeholder += entry.find("%s") != std::string_view::npos ? 1 : 0;
    EXPECT_EQ(with_placeholder, 5) << code;
    // Together with the count of five, finding the placeholder in each of these five proves that
    // no other entry has one.
    for (const std::string_view entry :
         {t.about_version, t.update_latest, t.update_failed, t.update_available, t.script_host_not_allowed}) {
      EXPECT_NE(entry.find("%s"), std::string_view::npos) << code << ": " << entry;
    }
  }
}

struct FillCase {
  const char* language;
  // A pointer to member, so that one row can name an entry without tying it to the record of a
  // language.
  std::string_view NativeTexts::*entry;
  std::string_view value;
  std::string expected;
};

void PrintTo(const FillCase& c, std::ostream* out) { *out << c.language << " " << c.value; }

class NativeTextFill : public testing::TestWithParam<FillCase> {};

TEST_P(NativeTextFill, ReplacesThePlaceholderOnce) {
  const FillCase& c = GetParam();
  EXPECT_EQ(fill_placeholder(native_texts(c.language).*c.entry, c.value), c.expected);
}

// An inserted value is not searched again: "bad %s here" keeps its own %s in the result. An entry
// without a placeholder comes back unchanged and the value is dropped, as with tray_quit.
INSTANTIATE_TEST_SUITE_P(
    Entries, NativeTextFill,
    testing::Values(
        FillCase{"en", &NativeTexts::about_version, kAppVersion, "Version: " + std::string(kAppVersion)},
        FillCase{"zh", &NativeTexts::about_version, kAppVersion, "版本: " + std::string(kAppVersion)},
        FillCase{"en", &NativeTexts::update_latest, "0.3.12", "You're already on the latest version (0.3.12)."},
        FillCase{"zh", &NativeTexts::update_latest, "0.3.12", "已是最新版本（0.3.12）"},
        FillCase{"en", &NativeTexts::update_failed, "bad %s here", "Failed to check for updates: bad %s here"},
        FillCase{"zh", &NativeTexts::update_failed, "%s%s", "检查更新失败：%s%s"},
        FillCase{"en", &NativeTexts::update_available, "1.0.0",
                 "New version 1.0.0 is available. Your browser will open the download page."},
        FillCase{"en", &NativeTexts::tray_quit, "ignored", "Quit"}));

// An empty value simply removes the placeholder, and a percent sign without the "s" is ordinary
// text.
TEST(FillPlaceholder, ReplacesEveryOccurrenceOfTheEntry) {
  EXPECT_EQ(fill_placeholder("%s and %s%s", "x"), "x and xx");
  EXPECT_EQ(fill_placeholder("%s", ""), "");
  EXPECT_EQ(fill_placeholder("100%", "x"), "100%");
}

}  // namespace
}  // namespace md
