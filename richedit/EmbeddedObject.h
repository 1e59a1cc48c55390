#pragma once
// Animated pictures embedded in the rich-edit control, played by the picture
// object of Zintra.so.
//
// InstallEmbeddedObjects loads the module from the program folder and
// installs the rich-edit object hooks (ObjectHooks.h): a GIF file inserted as
// an object, and every \object group of a stored text whose class is the
// picture object's, becomes one object character drawn by the document's
// EmbeddedObjectLayer. The character's format carries the object's whole RTF
// group (kRawGroup), made from a copy of the object's picture into new
// storage, so saving the text stores the picture. Groups the object cannot
// read are declined and stay with the control as kept groups, byte for byte.
//
// Each document's layer also drives its animations: a 50 ms timer lets each
// object that is on screen take a step and repaints the objects whose frame
// changed. An object counts as on screen while the view draws it: after a
// change has been asked to be repainted, it waits until it is drawn again,
// so objects scrolled out of view, and documents whose editor is hidden,
// stand still, and the timer stops when nothing is left to move.
//
// Everything runs on the GUI thread.

#include <QObject>
#include <QRectF>
#include <QTextObjectInterface>
#include <QTimer>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "picture_object/AnimationDriver.h"
#include "picture_object/ZintraLoader.h"
#include "richedit/ObjectHooks.h"

class QTextDocument;

namespace richedit {

// Object type of an animated picture's character, and the property that
// names its object within the document's layer.
constexpr int kGifAnimatorObject = QTextFormat::UserObject + 0x53;
enum : int { kGifObjectId = QTextFormat::UserProperty + 0x5300 };

// Loads the module at modulePath and installs the hooks; false (and the
// hooks left as they were) when the module cannot be used, in which case the
// control inserts GIF files as still pictures and keeps stored objects as
// they are.
bool InstallEmbeddedObjects(
    const std::string& modulePath = picture_object::ZintraModule::DefaultPath());
// Removes the hooks; documents keep their objects until they go.
void UninstallEmbeddedObjects();

class EmbeddedObjectLayer : public QObject, public QTextObjectInterface {
  Q_OBJECT
  Q_INTERFACES(QTextObjectInterface)

 public:
  static constexpr int kTickMs = 50;

  // The layer of a document, made (and its handler registered) on first use.
  static EmbeddedObjectLayer& Of(QTextDocument& doc,
                                 std::shared_ptr<picture_object::ZintraModule> module);
  // The document's layer, or null when it has none.
  static EmbeddedObjectLayer* Find(QTextDocument& doc);
  ~EmbeddedObjectLayer() override;

  // The character format of a new object for the source, or nullopt to decline.
  std::optional<QTextCharFormat> Create(const ObjectSource& source);

  QSizeF intrinsicSize(QTextDocument* doc, int posInDocument, const QTextFormat& format) override;
  void drawObject(QPainter* painter, const QRectF& rect, QTextDocument* doc, int posInDocument,
                  const QTextFormat& format) override;

  // One step of the animations (the timer's slot; tests call it directly).
  void Tick();
  bool TimerRunning() const { return timer_.isActive(); }
  // The object behind a character format (null when none).
  IGifAnimator* ObjectOf(const QTextFormat& format);
  const std::shared_ptr<picture_object::ZintraModule>& Module() const { return module_; }

 private:
  struct Entry;
  class Host;
  EmbeddedObjectLayer(QTextDocument& doc, std::shared_ptr<picture_object::ZintraModule> module);
  Entry* EntryOf(const QTextFormat& format);
  void UpdateTimer();

  QTextDocument& doc_;
  std::shared_ptr<picture_object::ZintraModule> module_;
  std::map<int, std::unique_ptr<Entry>> entries_;
  int nextId_ = 1;
  std::unique_ptr<Host> host_;
  std::unique_ptr<picture_object::AnimationDriver> driver_;
  QTimer timer_;
};

}  // namespace richedit
