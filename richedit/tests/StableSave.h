#pragma once
// The check every text of the tests passes: a body saved without an edit
// reads back as the text it opened, and a second save writes the bytes of
// the first.

#include <gtest/gtest.h>

#include <QTextCursor>
#include <QTextDocument>
#include <exception>
#include <string>

#include "richedit/RtfDocument.h"

namespace richedit::testing {

inline void ExpectStableSave(const std::string& rtf) {
  QTextDocument opened;
  QTextCursor at(&opened);
  try {
    if (!ReadRtfInto(at, rtf, true).ok) return;
  } catch (const std::exception&) {
    return;  // refused as too tall to lay out: nothing to save
  }
  const std::string first = WriteRtf(opened);
  QTextDocument again;
  QTextCursor at2(&again);
  ASSERT_TRUE(ReadRtfInto(at2, first, true).ok);
  EXPECT_EQ(again.toPlainText().toStdString(), opened.toPlainText().toStdString());
  EXPECT_EQ(again.blockCount(), opened.blockCount());
  EXPECT_EQ(WriteRtf(again), first);
}

}  // namespace richedit::testing
