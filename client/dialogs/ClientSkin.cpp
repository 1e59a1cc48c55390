/*
 * Helpers that give the client's skinned dialogs their shared pieces: the common font and white
 * window colour, labels and picture buttons placed at fixed coordinates, the hidden caption label,
 * and a close that records the result. Each helper creates its widget as a child of the dialog
 * passed in, so the dialog owns it and deletes it with itself; the caller only keeps the returned
 * pointer.
 */
#include "client/dialogs/ClientSkin.h"

#include <QDialog>
#include <QLabel>

#include "widgets/SkinImage.h"
#include "widgets/SkinnedDialog.h"

namespace client {

void SetClientDialogLook(QWidget& dialog) {
  // A pixel size rather than a point size keeps the glyphs 12 px high whatever the screen's DPI
  // setting.
  QFont f(QStringLiteral("SimSun"));
  f.setPixelSize(12);
  dialog.setFont(f);
  QPalette p = dialog.palette();
  p.setColor(QPalette::Window, Qt::white);
  dialog.setPalette(p);
}

QLabel* AddSkinLabel(QWidget* dialog, const char* name, const QString& text, QRect bounds) {
  auto* label = new QLabel(text, dialog);
  label->setObjectName(QString::fromLatin1(name));
  label->setGeometry(bounds);
  label->setProperty(widgets::kSkinOverPicture, true);
  return label;
}

widgets::TSkinImage* AddSkinButton(QWidget* dialog, widgets::TSkinButton kind, const char* name,
                                   QPoint at, int tag, const QString& caption) {
  auto* button = new widgets::TSkinImage(dialog);
  button->setObjectName(QString::fromLatin1(name));
  button->SetPictures(widgets::SkinButtonPicture(kind, false, caption),
                      widgets::SkinButtonPicture(kind, true, caption));
  button->SetTag(tag);
  button->move(at);
  // A picture says nothing to a screen reader: the button's name does.
  const QString spoken = !caption.isEmpty()                     ? caption
                         : kind == widgets::TSkinButton::Ok     ? QStringLiteral("确定")
                         : kind == widgets::TSkinButton::Cancel ? QStringLiteral("取消")
                                                                : QStringLiteral("关闭");
  button->setAccessibleName(spoken);
  return button;
}

QLabel* AddCaptionLabel(QWidget* dialog, const QString& text, QRect bounds) {
  auto* label = new QLabel(text, dialog);
  label->setObjectName(QStringLiteral("CaptionLabel"));
  label->setGeometry(bounds);
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, Qt::black);
  label->setPalette(p);
  label->hide();
  return label;
}

void CloseWithTag(QDialog& dialog, int result) {
  // Tag is set before done() so that a caller reading Tag after the modal loop returns sees the
  // same value the loop returned.
  dialog.setProperty("Tag", result);
  dialog.done(result);
}

}  // namespace client
