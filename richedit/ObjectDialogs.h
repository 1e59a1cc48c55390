#pragma once
// The control's object dialogs and the object entries of its popup menu.
//
// Objects here are pictures and animated pictures that are drawn, never run:
// no object is activated, opened or given a verb, whatever document it came
// in. So the paste-special dialog offers the clipboard's rich text (with or
// without its objects), plain text and pictures and imports them through the
// control's own loads; "insert object" inserts a picture file (a GIF as an
// animated object); the properties dialog shows an object's type, size and
// place; and the popup menu gains "<type> Properties" for a selected object.
//
// GUI thread only. The dialogs are modal; tests replace how they run.

#include <QImage>
#include <QSize>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QDialog;
class QMenu;
class QMimeData;
class QWidget;

namespace richedit {

class TCustomRichEdit20;

struct PasteSpecialEntry {
  enum class Kind { richText, richTextWithoutObjects, text, bitmap };
  Kind kind;
  QString formatName;  // the list's entry
  QString resultText;  // what the entry inserts, for the dialog's result line
};

// The entries the clipboard's data allows, in the dialog's order.
std::vector<PasteSpecialEntry> PasteSpecialEntries(const QMimeData& data);

// The RTF with every \object group replaced by what its \result shows
// (nothing when it has none).
std::string RtfWithoutObjects(std::string_view rtf);

// Where an object lives, for the properties dialog: "title - application",
// or the application's title alone when the control's title is blank.
QString ObjectLocation(const QString& controlTitle, const QString& applicationTitle);

struct SelectedObjectInfo {
  QString fullTypeName;  // "GifAnimator Class", or a kept object's class
  QString shortTypeName;
  QSize pictureSize;  // pixels; empty when not known
  QString status;     // why nothing is drawn, when so
};

// The object when the selection is exactly one object, else nullopt.
std::optional<SelectedObjectInfo> SelectedObject(TCustomRichEdit20& edit);

// True when the dialog ended with OK and the chosen data went in.
bool PasteSpecialDialog(TCustomRichEdit20& edit);
// True when a picture file was chosen and inserted.
bool InsertObjectDialog(TCustomRichEdit20& edit);
// True when the dialog ended with OK; false without a single selected object.
bool ObjectPropertiesDialog(TCustomRichEdit20& edit);
// With exactly one object selected, appends a separator and "<type>
// Properties" (opening ObjectPropertiesDialog) to the control's menu, or
// makes that item the first of an empty menu; answers whether it did.
bool AddObjectMenuItems(QMenu& menu, TCustomRichEdit20& edit);

// How the modal dialogs run (default: QDialog::exec) and how the picture file
// is chosen (default: the file dialog); empty functions restore the defaults.
void SetObjectDialogRunner(std::function<int(QDialog&)> runner);
void SetObjectFileChooser(std::function<QString(QWidget* owner)> chooser);

}  // namespace richedit
