// Message boxes: the buttons each kind of question gets, and the answers behind what the box
// returned.
#include "shell/win32/message_box.hpp"

#include <gtest/gtest.h>

namespace md::win32 {
namespace {

TEST(MessageBox, EachKindGetsItsButtonsTheFirstOneTheDefault) {
  EXPECT_EQ(message_box_style(DialogKind::Info) & MB_TYPEMASK, static_cast<UINT>(MB_OK));
  EXPECT_EQ(message_box_style(DialogKind::OkCancel) & MB_TYPEMASK, static_cast<UINT>(MB_OKCANCEL));
  EXPECT_EQ(message_box_style(DialogKind::YesNo) & MB_TYPEMASK, static_cast<UINT>(MB_YESNO));
  for (const DialogKind kind : {DialogKind::Info, DialogKind::OkCancel, DialogKind::YesNo}) {
    EXPECT_EQ(message_box_style(kind) & MB_DEFMASK, static_cast<UINT>(MB_DEFBUTTON1));
    EXPECT_NE(message_box_style(kind) & MB_SETFOREGROUND, 0U);
  }
}

TEST(MessageBox, AnswersMapOneToOneAndAnythingElseIsNoAnswer) {
  struct Case {
    int result;
    DialogAnswer answer;
  };
  for (const Case& c : {Case{IDOK, DialogAnswer::Ok}, Case{IDCANCEL, DialogAnswer::Cancel},
                        Case{IDYES, DialogAnswer::Yes}, Case{IDNO, DialogAnswer::No}, Case{0, DialogAnswer::None},
                        Case{IDABORT, DialogAnswer::None}, Case{IDCLOSE, DialogAnswer::None}}) {
    EXPECT_EQ(message_box_answer(c.result), c.answer) << c.result;
  }
}

// Where the browser cannot be started with the user's own rights, the address is shown
// instead: the sentence on the first line, the address whole and alone on the last.
TEST(MessageBox, AnUnopenedAddressStandsAloneOnItsOwnLine) {
  for (const std::wstring address : {L"https://www.morrowdesk.invalid/docs/faq-windows-installation?a=1&b=%20#top",
                                     L"http://127.0.0.1:4096", L"https://\u4e2d\u6587.example/\u8def"}) {
    const std::wstring text = unopened_address_text(address);
    const auto line_end = text.rfind(L"\r\n");
    ASSERT_NE(line_end, std::wstring::npos);
    EXPECT_EQ(text.substr(line_end + 2), address);
    EXPECT_EQ(text.substr(0, line_end), L"Morrowdesk could not open your browser. Open this address yourself:");
  }
}

}  // namespace
}  // namespace md::win32
