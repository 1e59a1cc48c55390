#include "client/main/AdjunctWaitForm.h"

#include <QHBoxLayout>
#include <algorithm>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "client/dialogs/QtText.h"
#include "platform/Paths.h"

namespace client {

TAdjunctWaitForm::TAdjunctWaitForm(QWidget* owner, const AnsiString& file,
                                   const TFileStamp& before)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      file_(file),
      before_(before) {
  setObjectName(QStringLiteral("AdjunctWaitForm"));
  setWindowTitle(QStringLiteral("监视......"));
  QFont f(QStringLiteral("SimSun"));
  f.setPixelSize(12);
  setFont(f);
  auto* icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("Image1"));
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
  // A long file name has no place to break: it may break anywhere.
  QString name;
  for (const QChar c : QText(platform::ExtractFileName(file))) {
    name += c;
    name += QChar(0x200B);
  }
  const QString advice = QStringLiteral("在程序中改完并保存后，请按“编辑完成”；");
  auto* text = new QLabel(QStringLiteral("正在监视已打开的附件文档：%1\n%2"
                                         "按“取消”则停止监视，附件保持不变。")
                              .arg(name, advice),
                          this);
  text->setObjectName(QStringLiteral("Label1"));
  text->setWordWrap(true);
  state_ = new QLabel(this);
  state_->setObjectName(QStringLiteral("StateLabel"));
  auto* doneBtn = new QPushButton(QStringLiteral("编辑完成"), this);
  doneBtn->setObjectName(QStringLiteral("DoneBtn"));
  doneBtn->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("取消"), this);
  cancel->setObjectName(QStringLiteral("CancelBtn"));
  connect(doneBtn, &QPushButton::clicked, this, [this] {
    CheckFile();
    QDialog::done(1);
  });
  connect(cancel, &QPushButton::clicked, this, [this] { QDialog::done(2); });

  auto* top = new QHBoxLayout;
  top->addWidget(icon, 0, Qt::AlignTop);
  top->addWidget(text, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(state_, 1);
  buttons->addWidget(doneBtn);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(buttons);
  // Sized from the text in the font it is shown in: a line holds the advice
  // (whichever font stands in for SimSun), and the box is as tall as the
  // wrapped text at that width, so no line is cut at the top or bottom.
  layout->activate();
  const QMargins m = layout->contentsMargins();
  const int width =
      std::max({text->fontMetrics().horizontalAdvance(advice) + icon->sizeHint().width() +
                    top->spacing() + m.left() + m.right() + 2 * text->margin() + 8,
                layout->totalMinimumSize().width(), 360});
  setFixedSize(width, std::max(layout->totalHeightForWidth(width),
                               layout->totalMinimumSize().height()));

  timer_ = new QTimer(this);
  timer_->setInterval(1000);
  connect(timer_, &QTimer::timeout, this, &TAdjunctWaitForm::CheckFile);
  timer_->start();
}

void TAdjunctWaitForm::CheckFile() {
  changed_ = FileChangedSince(before_, StampOf(file_));
  state_->setText(changed_ ? QStringLiteral("文件已修改。") : QString());
}

}  // namespace client
