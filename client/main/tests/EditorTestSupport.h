#pragma once
// The fixture of the editor's end-to-end tests: the main window against a
// real server with a library whose node "正文" is open and writable, and
// the helpers those tests share to reach the editor's text.

#include <QPoint>
#include <QRect>
#include <QTextCursor>
#include <string>

#include "client/main/tests/MainWindowTestSupport.h"
#include "richedit/RichEdit.h"

namespace client::testing {

class EditorEndToEndTest : public MainWindowEndToEndTest {
 protected:
  // A started window with a new library `name` holding "目标" and "正文"
  // ("正文" open and writable).
  TQuillEditMainForm& OpenBody(const char* name) {
    auto& w = StartWindow();
    OpenLibrary(name);
    return w;
  }
  // The same library in the window already started.
  void OpenLibrary(const char* name) {
    const auto nodes = NewLibraryWithBody(name);
    target_ = nodes.target;
    body_ = nodes.body;
  }
  richedit::TRichEdit20& Editor() const { return *window_->Editor(); }
  // Types at the end of the text.
  void Type(const std::u16string& text) {
    Editor().SetSelection(Editor().TextLength(), Editor().TextLength(), false);
    Editor().SetSelText(text);
  }
  // The first place of `text` at or after `from`, -1 when none.
  int Find(const std::u16string& text, int from = 0) const {
    const size_t at = Editor().GetAllText().find(text, static_cast<size_t>(from));
    return at == std::u16string::npos ? -1 : static_cast<int>(at);
  }
  // A point of the viewport inside the box of character i.
  QPoint PointOf(int i) const {
    QTextCursor c(Editor().document());
    c.setPosition(i);
    const QRect r = Editor().cursorRect(c);
    return QPoint(r.left() + 3, r.center().y());
  }
  // Inserts the flex field "域" and selects its tag "<域"; the next two
  // protection questions are answered No, then Yes. Answers the tag's place.
  int SelectNewFlexTag() {
    Input("域");
    window_->Action("Edit_InsertFlexAction")->trigger();
    const int tag = Find(u"<域");
    EXPECT_GE(tag, 0);
    boxes_.Boxes.clear();
    boxes_.Answers = {platform::IDNO, platform::IDYES};
    Editor().SetSelection(tag, tag + 2, false);
    return tag;
  }

  TTreeNode* target_ = nullptr;
  TTreeNode* body_ = nullptr;
};

}  // namespace client::testing
