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

}  // namespace
}  // namespace md::win32
