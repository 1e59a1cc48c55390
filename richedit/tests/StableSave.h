#pragma once
// The check every text of the tests passes: a body saved without an edit
// reads back as the text it opened, and a second save writes the bytes of
// the first; padded into a long body, it reads in slices to what a whole
// read makes.

#include <gtest/gtest.h>

#include <QTextCursor>
#include <QTextDocument>
#include <exception>
#include <memory>
#include <string>

#include "richedit/RtfDocument.h"
#include "richedit/RtfReader.h"

namespace richedit::testing {

// `rtf` with `paragraphs` empty paragraphs more at the end of its document
// (before the closing brace the reader stops at).
inline std::string PaddedBody(const std::string& rtf, int paragraphs) {
  struct Ignore : RtfSink {
    void Text(const std::u16string&, const RtfCharFormat&) override {}
    void ParagraphEnd(const RtfParaFormat&) override {}
    void CellEnd(const RtfParaFormat&) override {}
    void RowEnd(const std::vector<int>&) override {}
    void Picture(const RtfPicture&, const RtfCharFormat&) override {}
    void Object(const std::string&, const std::string&, const RtfPicture&,
                const RtfCharFormat&) override {}
    void OpaqueGroup(const std::string&, const std::u16string&, const RtfCharFormat&) override {}
  } ignore;
  size_t end = ReadRtf(rtf, ignore).end;
  if (end > 0 && end <= rtf.size() && rtf[end - 1] == '}') --end;
  std::string padding;
  for (int i = 0; i < paragraphs; ++i) padding += "\\par ";
  return std::string(rtf).insert(std::min(end, rtf.size()), padding);
}

// `rtf` padded past the slicing threshold and read in slices, in one step
// and in steps of the least the read takes at a time: both save the bytes a
// whole read of the padded text saves. A text whose tables a whole read
// refuses is refused before the document is touched.
inline void ExpectSlicedReadAsWhole(const std::string& rtf) {
  constexpr int kThreshold = 300;
  const std::string padded = PaddedBody(rtf, kThreshold);
  QTextDocument whole;
  QTextCursor at(&whole);
  bool refused = false;
  try {
    if (!ReadRtfInto(at, padded, true).ok) return;
  } catch (const std::exception&) {
    refused = true;
  }
  const std::string expected = refused ? std::string() : WriteRtf(whole);
  for (const int budgetMs : {1 << 30, 0}) {
    SCOPED_TRACE(budgetMs ? "one slice" : "many slices");
    std::unique_ptr<TSlicedRtfRead> sliced = TSlicedRtfRead::Prepare(padded, kThreshold);
    ASSERT_TRUE(sliced);
    QTextDocument doc;
    doc.setPlainText("kept");
    if (refused) {
      EXPECT_FALSE(sliced->Begin(doc));
      EXPECT_EQ(doc.toPlainText().toStdString(), "kept");
      continue;
    }
    ASSERT_TRUE(sliced->Begin(doc));
    while (!sliced->Step(budgetMs)) {
    }
    EXPECT_EQ(doc.blockCount(), whole.blockCount());
    EXPECT_EQ(WriteRtf(doc), expected);
  }
}

inline void ExpectStableSave(const std::string& rtf) {
  ExpectSlicedReadAsWhole(rtf);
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
