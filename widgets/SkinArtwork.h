#pragma once
// The system's own skin pictures, drawn by code (no picture files to ship or
// to copy): the background of a skinned dialog and its picture buttons.
// Backgrounds are 32-bit ARGB, not premultiplied, with a soft shadow edge
// whose alpha fades out, ready for TSkinnedDialog::SetSkinBackground.
//
// Pure functions of their arguments; GUI thread (they paint with QPainter on
// images, which needs a QGuiApplication for text).

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QSize>
#include <QString>

namespace widgets {

// The width of the soft edge around a generated background.
inline constexpr int kSkinShadow = 6;

// A dialog background of the given size: a rounded body (light gradient),
// a title band of titleHeight pixels in the accent colour at the top, and
// the soft edge around it.
QImage SkinBackground(QSize size, int titleHeight = 28, QColor accent = QColor(59, 110, 196));

enum class TSkinButton { Ok, Cancel, Close };

// A button picture at rest or under the mouse. Ok and Cancel are 72 x 24
// with their caption ("确定", "取消" unless another is given); Close is
// 16 x 16.
QPixmap SkinButtonPicture(TSkinButton kind, bool hot, const QString& caption = {});

}  // namespace widgets
