#pragma once
// TLineSpaceRuleForm: the modal box "设置行距" in which the user picks a
// paragraph's line-spacing rule (the six rules of editcore/LineSpacing.h)
// and, for the last three, a value from 1 to 100 stepped by the arrows. The
// first three rules empty the value, the others set it to 1. "确定" sets the
// box's tag to 1 and closes; "取消" or Esc closes with mrCancel.
//
// GUI thread only.

#include <QDialog>

class QComboBox;
class QLineEdit;

namespace richedit {
class TCustomRichEdit20;
}

namespace client {

class TUpDown;

class TLineSpaceRuleForm : public QDialog {
  Q_OBJECT
 public:
  explicit TLineSpaceRuleForm(QWidget* owner);

  // Presets: the paragraph's rule (0..5) and spacing value.
  void Preset(int rule, int value);
  int Tag() const { return tag_; }
  int Rule() const;
  // The value box read as a number; 0 when empty.
  int Value() const;

 private:
  void RuleChanged(int rule);

  QComboBox* rules_;
  QLineEdit* value_;
  TUpDown* upDown_;
  int tag_ = 0;
};

// Asks for the rule and value (through ExecDialog), preset from the
// arguments. True after "确定": `rule` is the rule chosen and `value` the
// value, 0 when the box was empty (only the rule applies then).
bool ShowLineSpacing(QWidget* owner, int& rule, int& value);
// Asks for the rule of the editor's paragraphs at the selection, preset
// from the first one, and applies it.
bool SetLineSpacing(QWidget* owner, richedit::TCustomRichEdit20& editor);

}  // namespace client
