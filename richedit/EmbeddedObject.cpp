/*
 * Connects the picture-object module to QTextDocument. Each document gets one EmbeddedObjectLayer,
 * a child object registered as the layout's handler for kGifAnimatorObject characters. Create
 * turns a GIF file or an RTF \object group into a loaded object stored under an integer id. It
 * returns a character format carrying that id and the object's RTF group, and EntryOf maps formats
 * back, rebuilding the object from the group when the id is unknown. drawObject paints the current
 * frame and marks the entry drawn. The Host hands entries with two or more frames to the
 * AnimationDriver, whose Repaint marks them awaiting a draw again; UpdateTimer keeps the tick
 * timer running only while an animated entry has been drawn since.
 */
#include "richedit/EmbeddedObject.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QTextDocument>
#include <algorithm>
#include <cmath>

#include "picture_object/EmbeddedObjectData.h"
#include "picture_object/PictureExtent.h"
#include "richedit/EmbeddedObjectRtf.h"
#include "richedit/TextFormats.h"

namespace richedit {

namespace {

using picture_object::GifAnimatorPtr;
using picture_object::ZintraModule;

// Logical dots per inch of the primary screen, rounded to whole numbers; 96 by 96 when there is no
// screen.
std::pair<int, int> ScreenDpi() {
  if (QScreen* screen = QGuiApplication::primaryScreen())
    return {static_cast<int>(std::lround(screen->logicalDotsPerInchX())),
            static_cast<int>(std::lround(screen->logicalDotsPerInchY()))};
  return {96, 96};
}

// The frame the object shows now, as an image over the object's own pixels
// (valid until the object's next call), or a null image.
QImage FrameOf(IGifAnimator* o, ZHRESULT* hr) {
  ZintraFrame f{};
  *hr = o->lpVtbl->GetFrame(o, &f);
  if (ZINTRA_FAILED(*hr) || !f.bits) return QImage();
  return QImage(f.bits, f.width, f.height, f.bytesPerLine, QImage::Format_ARGB32_Premultiplied);
}

QByteArray Png(const QImage& image) {
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return png;
}

}  // namespace

struct EmbeddedObjectLayer::Entry : picture_object::AnimatedItem {
  GifAnimatorPtr object;
  QRectF drawnAt;
  // Waiting to be drawn: not yet drawn, or a repaint asked for and not done.
  bool awaitingDraw = true;
  // Frame count read once at creation; entries with fewer than 2 frames are never visited by the
  // driver and never keep the timer running.
  int frames = 0;

  // The driver sees an entry as in view only once it has been drawn since its last repaint
  // request.
  bool InView() override { return !awaitingDraw; }
  bool TriggerFrameChange() override {
    std::int32_t changed = 0;
    object->lpVtbl->TriggerFrameChange(object.get(), &changed);
    return changed != 0;
  }
  picture_object::ObjectPlacement Placement() override {
    // The rectangle the object was last drawn in is exactly its place; at a
    // resolution of one HIMETRIC unit per pixel the extent is its size.
    QRect r = drawnAt.toAlignedRect();
    picture_object::ObjectPlacement p;
    p.position = std::pair{r.left(), r.top()};
    p.extentCx = r.width();
    p.extentCy = r.height();
    p.dpiX = p.dpiY = picture_object::kHimetricPerInch;
    return p;
  }
};

class EmbeddedObjectLayer::Host : public picture_object::AnimationHost {
 public:
  explicit Host(EmbeddedObjectLayer& layer) : layer_(layer) {}
  bool IsVisible() override { return true; }  // each object tells by being drawn
  // current_ names the entry being visited, so that a Repaint made during visit marks that entry;
  // it is cleared afterwards, so any other Repaint only asks for the update.
  void ForEachItem(const std::function<void(picture_object::AnimatedItem&)>& visit) override {
    for (auto& [id, entry] : layer_.entries_) {
      current_ = entry.get();
      if (entry->frames >= 2) visit(*entry);
    }
    current_ = nullptr;
  }
  void Repaint(const picture_object::Rect& r) override {
    if (current_) current_->awaitingDraw = true;
    // The rectangle is converted from left, top, right and bottom to x, y, width and height.
    if (QAbstractTextDocumentLayout* layout = layer_.doc_.documentLayout())
      emit layout->update(QRectF(r.left, r.top, r.right - r.left, r.bottom - r.top));
  }

 private:
  EmbeddedObjectLayer& layer_;
  Entry* current_ = nullptr;
};

// The document is the parent, so the layer is deleted with the document and Find can locate it
// among the document's children.
EmbeddedObjectLayer::EmbeddedObjectLayer(QTextDocument& doc, std::shared_ptr<ZintraModule> module)
    : QObject(&doc), doc_(doc), module_(std::move(module)) {
  // The host is made before the driver, which is given a reference to it.
  host_ = std::make_unique<Host>(*this);
  driver_ = std::make_unique<picture_object::AnimationDriver>(*host_);
  timer_.setInterval(kTickMs);
  connect(&timer_, &QTimer::timeout, this, &EmbeddedObjectLayer::Tick);
}

EmbeddedObjectLayer::~EmbeddedObjectLayer() = default;

EmbeddedObjectLayer& EmbeddedObjectLayer::Of(QTextDocument& doc,
                                             std::shared_ptr<ZintraModule> module) {
  // An existing layer is returned as it is, and the module passed in is then not used.
  if (EmbeddedObjectLayer* layer = Find(doc)) return *layer;
  auto* layer = new EmbeddedObjectLayer(doc, std::move(module));
  // The handler is registered only if the document has a layout at this moment.
  if (QAbstractTextDocumentLayout* layout = doc.documentLayout())
    layout->registerHandler(kGifAnimatorObject, layer);
  return *layer;
}

EmbeddedObjectLayer* EmbeddedObjectLayer::Find(QTextDocument& doc) {
  return doc.findChild<EmbeddedObjectLayer*>(QString(), Qt::FindDirectChildrenOnly);
}

std::optional<QTextCharFormat> EmbeddedObjectLayer::Create(const ObjectSource& source) {
  if (!module_ || !module_->Loaded()) return std::nullopt;
  // Returning nullopt at any step declines the source; nothing is stored in entries_ until every
  // step has succeeded.
  GifAnimatorPtr object = module_->CreateGifAnimator();
  if (!object) return std::nullopt;
  QByteArray group;
  if (source.kind == ObjectSource::Kind::pictureFile) {
    QByteArray path = QFileInfo(source.fileName).absoluteFilePath().toUtf8();
    if (ZINTRA_FAILED(object->lpVtbl->LoadFromFile(object.get(), path.constData())))
      return std::nullopt;
    // The stored form is a copy of the picture into new storage: the very
    // bytes of the file, never an empty object.
    std::optional<std::string> data = picture_object::SaveGifAnimatorToData(object.get());
    if (!data) return std::nullopt;
    GifObjectGroupParts parts;
    parts.objectData = std::move(*data);
    std::int32_t cx = 0, cy = 0;
    object->lpVtbl->GetExtent(object.get(), &cx, &cy);
    // The object's extent, in HIMETRIC, becomes \objw and \objh in twips.
    parts.widthTwips = HimetricToTwips(cx);
    parts.heightTwips = HimetricToTwips(cy);
    ZHRESULT hr = ZINTRA_S_OK;
    QImage first = FrameOf(object.get(), &hr);
    // The first frame becomes the group's \result preview; without a frame the group has no
    // \result.
    if (!first.isNull()) {
      QByteArray png = Png(first);
      parts.resultPng.assign(png.constData(), static_cast<std::size_t>(png.size()));
      parts.resultWidth = first.width();
      parts.resultHeight = first.height();
    }
    std::string rtf = GifObjectGroup(parts);
    group = QByteArray(rtf.data(), static_cast<qsizetype>(rtf.size()));
  } else {
    if (!picture_object::IsGifAnimatorClass(source.className.toStdString())) return std::nullopt;
    std::optional<std::string> data = ObjectDataOfGroup(std::string_view(
        source.rawGroup.constData(), static_cast<std::size_t>(source.rawGroup.size())));
    if (!data || picture_object::LoadGifAnimatorFromData(object.get(), *data) != ZINTRA_S_OK)
      return std::nullopt;
    // Read whole, so written back as it came.
    group = source.rawGroup;
  }

  auto entry = std::make_unique<Entry>();
  std::int32_t frames = 0;
  // frames stays 0 if GetFrameCount does not set it, and the object then never animates.
  object->lpVtbl->GetFrameCount(object.get(), &frames);
  entry->object = std::move(object);
  entry->frames = frames;
  // Ids start at 1 and only increase within a layer.
  const int id = nextId_++;
  entries_[id] = std::move(entry);

  QTextCharFormat format;
  format.setObjectType(kGifAnimatorObject);
  format.setProperty(kGifObjectId, id);
  format.setProperty(kRawGroup, group);
  format.setProperty(kObjectClass, QStringLiteral(ZINTRA_PROGID));
  return format;
}

EmbeddedObjectLayer::Entry* EmbeddedObjectLayer::EntryOf(const QTextFormat& format) {
  auto it = entries_.find(format.intProperty(kGifObjectId));
  if (it != entries_.end()) return it->second.get();
  // A format that came without its object (a copy of the document): the
  // object is made again from the group the format carries.
  QByteArray raw = format.property(kRawGroup).toByteArray();
  if (raw.isEmpty() || !module_ || !module_->Loaded()) return nullptr;
  ObjectSource source;
  source.kind = ObjectSource::Kind::rtfObject;
  source.rawGroup = raw;
  source.className = QStringLiteral(ZINTRA_PROGID);
  // Create stores the rebuilt object under a fresh id. It is moved to the format's own id so that
  // later lookups with this format find it. nextId_ is raised past that id so that no later Create
  // reuses it: with format id 7 and nextId_ 3, Create uses 3 (nextId_ becomes 4), the entry moves
  // to 7, and nextId_ becomes max(4, 8) = 8.
  std::optional<QTextCharFormat> made = Create(source);
  if (!made) return nullptr;
  const int id = format.intProperty(kGifObjectId);
  auto moved = entries_.find(made->intProperty(kGifObjectId));
  std::unique_ptr<Entry> entry = std::move(moved->second);
  entries_.erase(moved);
  nextId_ = std::max(nextId_, id + 1);
  return (entries_[id] = std::move(entry)).get();
}

IGifAnimator* EmbeddedObjectLayer::ObjectOf(const QTextFormat& format) {
  Entry* e = EntryOf(format);
  return e ? e->object.get() : nullptr;
}

QSizeF EmbeddedObjectLayer::intrinsicSize(QTextDocument*, int, const QTextFormat& format) {
  Entry* e = EntryOf(format);
  // With no entry, the kEmptyExtent size is used.
  std::int32_t cx = picture_object::kEmptyExtent.cx, cy = picture_object::kEmptyExtent.cy;
  if (e) e->object->lpVtbl->GetExtent(e->object.get(), &cx, &cy);
  auto [dpiX, dpiY] = ScreenDpi();
  // Rounded, so a picture's pixels come back whole from the HIMETRIC extent.
  return QSizeF(std::round(cx * dpiX / double(picture_object::kHimetricPerInch)),
                std::round(cy * dpiY / double(picture_object::kHimetricPerInch)));
}

void EmbeddedObjectLayer::drawObject(QPainter* painter, const QRectF& rect, QTextDocument*, int,
                                     const QTextFormat& format) {
  Entry* e = EntryOf(format);
  // The picture sits inside a 1-pixel margin; on a printer the margin and
  // the picture scale with the page.
  QRectF inner = rect.adjusted(1, 1, -1, -1);
  ZHRESULT hr = ZINTRA_E_FAIL;
  // With no entry, hr stays a failure and the frame is null, so an empty dashed box is drawn.
  QImage frame = e ? FrameOf(e->object.get(), &hr) : QImage();
  if (!frame.isNull()) {
    painter->drawImage(inner, frame);
  } else {
    // Nothing to show: the object says why, in a frame of its size.
    QString text;
    if (e) {
      char* status = nullptr;
      e->object->lpVtbl->GetStatusText(e->object.get(), &status);
      // The status text is handed to the module's TakeString, which returns it as a std::string.
      text = QString::fromStdString(module_->TakeString(status));
    }
    painter->save();
    painter->setPen(QPen(Qt::gray, 1, Qt::DashLine));
    painter->drawRect(inner);
    painter->setPen(Qt::darkGray);
    painter->drawText(inner.adjusted(4, 4, -4, -4), Qt::AlignCenter | Qt::TextWordWrap, text);
    painter->restore();
  }
  // Only a real entry records where it was drawn (read by Placement) and stops awaiting a draw;
  // this may start the timer.
  if (!e) return;
  e->drawnAt = rect;
  e->awaitingDraw = false;
  UpdateTimer();
}

void EmbeddedObjectLayer::Tick() {
  // The driver visits the host's items and may ask for repaints, which set awaitingDraw; the timer
  // is then re-checked.
  driver_->Tick();
  UpdateTimer();
}

void EmbeddedObjectLayer::UpdateTimer() {
  bool anyInView = false;
  for (auto& [id, entry] : entries_)
    if (entry->frames >= 2 && !entry->awaitingDraw) anyInView = true;
  if (anyInView && !timer_.isActive())
    timer_.start();
  else if (!anyInView && timer_.isActive())
    timer_.stop();
}

namespace {
std::shared_ptr<ZintraModule>& InstalledModule() {
  // Process-wide holder of the installed module between install and uninstall.
  static std::shared_ptr<ZintraModule> module;
  return module;
}
}  // namespace

bool InstallEmbeddedObjects(const std::string& modulePath) {
  std::shared_ptr<ZintraModule> module = ZintraModule::Load(modulePath);
  // On failure the hooks and the installed module stay as they were.
  if (!module->Loaded()) return false;
  InstalledModule() = module;
  ObjectHooks hooks;
  // The hooks capture the shared_ptr, so the module outlives the global holder as long as hooks or
  // layers hold it.
  hooks.create = [module](const ObjectSource& source,
                          QTextDocument& doc) -> std::optional<QTextCharFormat> {
    return EmbeddedObjectLayer::Of(doc, module).Create(source);
  };
  // attach only makes sure the document has a layer; no object is created.
  hooks.attach = [module](QTextDocument& doc) { EmbeddedObjectLayer::Of(doc, module); };
  SetObjectHooks(std::move(hooks));
  return true;
}

void UninstallEmbeddedObjects() {
  // The hooks go first, then the global reference; existing layers keep their own module pointers.
  SetObjectHooks({});
  InstalledModule().reset();
}

}  // namespace richedit
