#pragma once
// The plug for embedded objects that the rich-edit layer does not draw
// itself (the animated picture object). A module that provides such objects
// installs one ObjectHooks at start-up; the rich-edit layer asks it
//   - when a picture file is inserted as an object (InsertGif), and
//   - for every \object group that an RTF text holds,
// and calls `attach` for every document a control shows, so that the module
// can register its QTextObjectInterface handler on the document's layout.
//
// Contract for `create`: answer a character format for one object character
// (U+FFFC) whose objectType() the module's handler draws, or nothing to
// decline (the layer then keeps the group itself: an \object group is kept
// whole and drawn from its \result picture or as a placeholder; a picture
// file is inserted as a still picture). The format must carry the object's
// current RTF group, "{\object ...}" whole, in property kRawGroup (a
// QByteArray, see TextFormats.h): the RTF writer writes that property back
// unchanged, so the module updates it when the object changes.
//
// Everything runs on the GUI thread; the hooks are process-wide and set
// before the first control is made.

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QTextCharFormat>
#include <functional>
#include <optional>

class QTextDocument;

namespace richedit {

struct ObjectSource {
  enum class Kind { pictureFile, rtfObject };
  Kind kind = Kind::pictureFile;
  QString fileName;       // pictureFile: the file to embed
  QByteArray rawGroup;    // rtfObject: the whole {\object ...} group
  QString className;      // rtfObject: its \objclass
  QImage resultPicture;   // rtfObject: the picture of its \result, when it has one
};

struct ObjectHooks {
  std::function<std::optional<QTextCharFormat>(const ObjectSource&, QTextDocument&)> create;
  std::function<void(QTextDocument&)> attach;
};

// Installs the hooks (replacing earlier ones); empty hooks uninstall.
void SetObjectHooks(ObjectHooks hooks);
const ObjectHooks& CurrentObjectHooks();

}  // namespace richedit
