#pragma once
// What the client's skinned dialogs (the administrator check, the password
// change, the input box, the login box) add to widgets::TSkinnedDialog: the
// client's dialog font, picture buttons from our skin artwork, and the Tag
// property that mirrors the modal result as the dialogs' callers read it
// (1 OK, 2 Cancel; Esc, the close picture and Cancel all give 2).
//
// GUI thread only.

#include <QPoint>
#include <QString>

#include "widgets/SkinArtwork.h"

class QDialog;
class QLabel;
class QWidget;

namespace widgets {
class TSkinImage;
}

namespace client {

// SimSun 12 px, the font of every client dialog, and white under the
// controls that show through the skin.
void SetClientDialogLook(QWidget& dialog);

// A picture button of the kind at the place; tag is the answer it stands
// for (0 for none).
widgets::TSkinImage* AddSkinButton(QWidget* dialog, widgets::TSkinButton kind, const char* name,
                                   QPoint at, int tag = 0, const QString& caption = {});

// A text label drawn over the skin picture (it cuts no hole).
QLabel* AddSkinLabel(QWidget* dialog, const char* name, const QString& text, QRect bounds);

// The hidden caption label of a skinned dialog: its text is drawn into the
// skin picture in black, and its bounds are the drag area.
QLabel* AddCaptionLabel(QWidget* dialog, const QString& text, QRect bounds);

// Closes the dialog with the result and sets its Tag to it.
void CloseWithTag(QDialog& dialog, int result);

}  // namespace client
