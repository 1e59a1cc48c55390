/*
 * Shows a small skinned notice on the main window, with a server's message in a read-only rich
 * edit that detects links. The notice deletes itself when closed through its close button, and it
 * can be dragged by its top 30 pixels. A left-clicked link must pass IsOpenableLink and goes
 * through SafeMailtoLink before the replaceable OpenLink receives it.
 */
#include "client/main/Servermsgfrm.h"

#include <QDesktopServices>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>

#include "client/core/Heartbeat.h"
#include "client/dialogs/QtText.h"
#include "client/dialogs/ClientSkin.h"
#include "richedit/RichEdit.h"
#include "richedit/RichEditStrings.h"
#include "widgets/SkinArtwork.h"
#include "widgets/SkinImage.h"

namespace client {

// A static that can be swapped out; LinkClicked skips it when it is empty.
std::function<void(const QString&)> TServerMsgForm::OpenLink = [](const QString& url) {
  QDesktopServices::openUrl(QUrl(url));
};

TServerMsgForm::TServerMsgForm(QWidget* mainWindow, const QString& text) : QWidget(mainWindow) {
  setObjectName(QStringLiteral("ServerMsgForm"));
  setAttribute(Qt::WA_DeleteOnClose);
  resize(250, 124);
  QFont f(QStringLiteral("SimSun"));
  f.setPixelSize(12);
  setFont(f);
  auto* caption = new QLabel(QStringLiteral("您有新的信息"), this);
  caption->setObjectName(QStringLiteral("CaptionLabel"));
  caption->setGeometry(48, 6, 158, 24);
  // Hidden: paintEvent draws the same caption over the skin background instead.
  caption->hide();
  // Near the top right, inside the skin's shadow.
  auto* close = AddSkinButton(this, widgets::TSkinButton::Close, "CloseImage",
                              {250 - widgets::kSkinShadow - 22, widgets::kSkinShadow + 6});
  connect(close, &widgets::TSkinImage::clicked, this, &QWidget::close);
  text_ = new richedit::TRichEdit20(this);
  text_->setObjectName(QStringLiteral("RichEdit201"));
  text_->setGeometry(10, 36, 232, 80);
  text_->setFrameShape(QFrame::NoFrame);
  text_->SetAutoURLDetect(true);
  text_->Lines().Add(AText(text));
  text_->SetReadOnly(true);
  text_->OnURLClick = [this](richedit::TCustomRichEdit20&, const std::u16string& url,
                             richedit::TMouseButton button, richedit::TCharRange) {
    LinkClicked(url, button == richedit::TMouseButton::mbLeft);
  };
  // Bottom-right corner of the main window.
  if (mainWindow)
    move(mainWindow->width() - width() - 10, mainWindow->height() - height() - 50);
  // As a child of the main window it sits in that window's coordinates; an 800 by 600 main window
  // puts it at 540, 426.
  show();
  raise();
}

void TServerMsgForm::LinkClicked(const std::u16string& url, bool leftButton) {
  // Right clicks, and links that IsOpenableLink refuses, are dropped.
  if (!leftButton) return;
  const QString link = QString::fromStdU16String(url);
  if (!IsOpenableLink(AText(link))) return;
  // A mail link opens the mail program with only harmless header fields.
  if (OpenLink) OpenLink(QString::fromStdString(SafeMailtoLink(link.toStdString())));
}

void TServerMsgForm::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawImage(0, 0, widgets::SkinBackground(size()));
  p.setPen(Qt::black);
  p.drawText(QRect(48, 11, 158, 20), Qt::AlignLeft | Qt::AlignVCenter,
             QStringLiteral("您有新的信息"));
}

void TServerMsgForm::mousePressEvent(QMouseEvent* event) {
  // A drag starts only with the left button in the top 30 pixels; dragFrom_ is the grab point
  // inside the notice.
  if (event->button() == Qt::LeftButton && event->position().y() < 30) {
    dragging_ = true;
    dragFrom_ = event->position().toPoint();
  }
}

void TServerMsgForm::mouseMoveEvent(QMouseEvent* event) {
  // Moving the top-left to the cursor minus the grab point keeps that point under the cursor; a
  // move without the left button ends the drag.
  if (dragging_ && (event->buttons() & Qt::LeftButton))
    move(mapToParent(event->position().toPoint() - dragFrom_));
  else
    dragging_ = false;
}

}  // namespace client
