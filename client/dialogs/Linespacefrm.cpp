/*
 * Shows a small modal box for a paragraph's line-spacing rule and value, and writes the result
 * back to a rich editor's paragraph attributes. SetLineSpacing reads the paragraph's current rule
 * and spacing. It hands them to ShowLineSpacing, which builds the form, presets it, runs it
 * through ExecDialog and reads Rule and Value back only when the OK handler has set the tag to 1.
 * The value box is read-only to the user. Its text comes from Preset, from RuleChanged and from
 * the up-down control buddied to it.
 */
#include "client/dialogs/Linespacefrm.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "client/dialogs/DialogExec.h"
#include "client/dialogs/UpDown.h"
#include "client/editcore/LineSpacing.h"
#include "richedit/RichAttributes.h"
#include "richedit/RichEdit.h"

namespace client {

TLineSpaceRuleForm::TLineSpaceRuleForm(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("LineSpaceRuleForm"));
  setWindowTitle(QStringLiteral("设置行距"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFixedSize(236, 104);
  auto* l1 = new QLabel(QStringLiteral("行距："), this);
  l1->setGeometry(10, 12, 60, 20);
  rules_ = new QComboBox(this);
  rules_->setObjectName(QStringLiteral("ComboBox1"));
  rules_->setGeometry(10, 34, 110, 24);
  for (int i = 0; i < editcore::kLineSpacingRuleCount; ++i)
    rules_->addItem(QString::fromUtf16(editcore::LineSpacingRuleName(i)));
  auto* l2 = new QLabel(QStringLiteral("设置值："), this);
  l2->setGeometry(132, 12, 80, 20);
  value_ = new QLineEdit(this);
  value_->setObjectName(QStringLiteral("SpaceEdit"));
  value_->setReadOnly(true);
  value_->setGeometry(132, 34, 74, 24);
  upDown_ = new TUpDown(this, editcore::kLineSpacingMin, editcore::kLineSpacingMax, 1);
  upDown_->setObjectName(QStringLiteral("SpaceUpDown"));
  upDown_->setGeometry(206, 34, 16, 24);
  upDown_->SetBuddy(value_);
  connect(rules_, &QComboBox::activated, this, [this](int i) { RuleChanged(i); });
  auto* ok = new QPushButton(QStringLiteral("确定"), this);
  ok->setObjectName(QStringLiteral("OKBtn"));
  ok->setGeometry(50, 70, 64, 26);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, [this] {
    tag_ = 1;
    accept();
  });
  auto* cancel = new QPushButton(QStringLiteral("取消"), this);
  cancel->setObjectName(QStringLiteral("CancelBtn"));
  cancel->setGeometry(122, 70, 64, 26);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TLineSpaceRuleForm::Preset(int rule, int value) {
  // A rule outside 0..kLineSpacingRuleCount-1 shows the first rule instead, e.g. -1 or 7 both
  // select index 0.
  rules_->setCurrentIndex(rule >= 0 && rule < editcore::kLineSpacingRuleCount ? rule : 0);
  upDown_->SetPosition(value);
  // Only rules from lsAtLeast on carry a number. The text is taken from the up-down's position
  // after SetPosition rather than from `value` itself. The test uses the raw `rule`, not the index
  // chosen above.
  value_->setText(rule >= editcore::lsAtLeast ? QString::number(upDown_->Position()) : QString());
}

void TLineSpaceRuleForm::RuleChanged(int rule) {
  const std::u16string v = editcore::LineSpacingValueForRule(rule);
  value_->setText(QString::fromUtf16(v.data(), static_cast<qsizetype>(v.size())));
  // A rule with value text restarts the arrows at 1. An empty text leaves the up-down where it
  // was.
  if (!v.empty()) upDown_->SetPosition(1);
}

int TLineSpaceRuleForm::Rule() const {
  return rules_->currentIndex();
}

int TLineSpaceRuleForm::Value() const {
  bool ok = false;
  const int v = value_->text().toInt(&ok);
  // Empty, non-numeric, zero and negative text all give 0, which SetLineSpacing treats as no
  // value.
  return ok && v > 0 ? v : 0;
}

bool ShowLineSpacing(QWidget* owner, int& rule, int& value) {
  TLineSpaceRuleForm box(owner);
  box.Preset(rule, value);
  ExecDialog(box);
  // The tag stays 0 on Cancel, Esc or the close button, so only OK reports a change.
  if (box.Tag() != 1) return false;
  rule = box.Rule();
  value = box.Value();
  return true;
}

bool SetLineSpacing(QWidget* owner, richedit::TCustomRichEdit20& editor) {
  richedit::TRichParaAttributes& para = editor.Paragraph();
  int rule = static_cast<int>(para.GetLineSpacingRule());
  int value = para.GetLineSpacing();
  if (!ShowLineSpacing(owner, rule, value)) return false;
  para.SetLineSpacingRule(static_cast<richedit::TLineSpacingRule>(rule));
  // The rule is always written. The spacing is written only for a positive value under a rule that
  // takes a number, so the paragraph otherwise keeps its old spacing.
  if (value > 0 && rule >= editcore::lsAtLeast) para.SetLineSpacing(value);
  return true;
}

}  // namespace client
