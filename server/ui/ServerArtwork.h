#pragma once
// The server window's pictures, drawn by code: the program and tray icon,
// the tool bar pictures, the console's home pictures (48 x 48) and the
// option list's item pictures (16 x 16). Indexes wrap around, so every
// ImageIndex of the language file has a picture.
//
// GUI thread (QPainter on pixmaps).

#include <QIcon>
#include <QPixmap>

namespace server {

enum class TToolPicture { Run, Stop, Home, Help, Exit };

QIcon ServerIcon();
QIcon ToolPicture(TToolPicture which);
QPixmap HomePicture(int index);
QPixmap OptionPicture(int index);

}  // namespace server
