#include "richedit/RtfDocument.h"

#include "richedit/BoundedLayout.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QTextBlock>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>
#include <QUrl>
#include <atomic>
#include <cctype>
#include <climits>
#include <map>
#include <stdexcept>

#include "richedit/BoundedLayout.h"
#include "richedit/DibPicture.h"
#include "richedit/KeptGroupObject.h"
#include "richedit/ListDocument.h"
#include "richedit/ObjectHooks.h"
#include "richedit/RtfWriter.h"
#include "richedit/TextFormats.h"

namespace richedit {
namespace {

QString ToQString(const std::u16string& s) {
  return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

QImage DecodePicture(const RtfPicture& p) {
  QImage image;
  QByteArray bytes = QByteArray::fromRawData(p.data.data(), static_cast<qsizetype>(p.data.size()));
  switch (p.kind) {
    case PictKind::png:
      image.loadFromData(bytes, "PNG");
      break;
    case PictKind::jpeg:
      image.loadFromData(bytes, "JPEG");
      break;
    case PictKind::dib: {
      std::string bmp = DibToBmpFile(p.data);
      image.loadFromData(reinterpret_cast<const uchar*>(bmp.data()), static_cast<int>(bmp.size()),
                         "BMP");
      break;
    }
    default:
      break;
  }
  return image;
}

QString NewImageName() {
  static std::atomic<quint64> counter{0};
  return QStringLiteral("rtfpict:%1").arg(++counter);
}

// Display size of a picture: its goal size scaled, else its pixels. The
// picture is drawn at that size, never made at it, and layout stays within
// what its fixed-point numbers hold.
QSizeF ShownSize(const RtfPicture& p, const QImage& image) {
  constexpr double kMaxSide = 32767;
  double w = p.goalWidth > 0 ? TwipsToPixels(p.goalWidth) : image.width();
  double h = p.goalHeight > 0 ? TwipsToPixels(p.goalHeight) : image.height();
  return QSizeF(std::clamp(w * p.scaleX / 100.0, 0.0, kMaxSide),
                std::clamp(h * p.scaleY / 100.0, 0.0, kMaxSide));
}

class DocumentBuilder : public RtfSink {
 public:
  DocumentBuilder(QTextCursor& cursor, bool whole) : cursor_(cursor), whole_(whole) {}

  void Text(const std::u16string& text, const RtfCharFormat& f) override {
    EnterCell();
    QString shown = ToQString(text);
    // Character 11 is the control's line break (\line), as its text reads it.
    shown.replace(QChar(u'\v'), QChar::LineSeparator);
    cursor_.insertText(shown, QtFormat(f));
  }

  void ParagraphEnd(const RtfParaFormat& pf) override {
    EnterCell();
    SetBlockFormat(pf);
    cursor_.insertBlock();
  }

  void CellEnd(const RtfParaFormat& pf) override {
    if (!table_) return;
    EnterCell();
    SetBlockFormat(pf);
    ++col_;
  }

  void RowBegin(const std::vector<int>& cellRight) override {
    if (rowsAhead_ > 0) --rowsAhead_;
    int n = std::clamp<int>(static_cast<int>(cellRight.size()), 1, kMaxColumns);
    if (!table_) {
      QTextTableFormat tf;
      tf.setBorder(1);
      tf.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
      tf.setCellSpacing(0);
      tf.setCellPadding(2);
      // Said outright: Qt takes a table without an alignment for one that
      // needs the window's width, and a text edit whose lines do not wrap
      // then lays the whole text out again at that width, and at every
      // change of it (a scroll bar coming).
      tf.setAlignment(Qt::AlignLeft);
      QList<QTextLength> widths;
      QList<int> edges;
      int left = 0;
      for (int x : cellRight) {
        widths.append(QTextLength(QTextLength::FixedLength, TwipsToPixels(std::max(1, x - left))));
        edges.append(x);
        left = x;
      }
      if (!widths.isEmpty()) tf.setColumnWidthConstraints(widths);
      tf.setProperty(kTableCellRight, QVariant::fromValue(edges));
      // The paragraph end before the row already separates it from the text
      // before; the table itself keeps them apart in the document.
      if (cursor_.atBlockStart() && cursor_.atBlockEnd() && cursor_.block().previous().isValid() &&
          !cursor_.currentTable() && !cursor_.block().previous().text().isEmpty())
        cursor_.deletePreviousChar();
      table_ = cursor_.insertTable(1, n, tf);
      tables_.emplace_back(table_);
      row_ = 0;
      rows_ = 1;
      columns_ = n;
    } else {
      ++row_;
      if (row_ >= rows_) {
        // Every change of a table's rows makes Qt rebuild its grid of cells
        // on the next look-up, so rows added one at a time cost the square of
        // the table's size: they are added in growing batches, and the ones
        // not used are taken out when the table ends.
        // No more than the text's row ends still to come, which would be
        // taken out again at a cost like adding them.
        const int more = std::clamp(std::min(rows_, rowsAhead_ + 1), 1, kMaxRowBatch);
        table_->appendRows(more);
        rows_ += more;
      }
      if (n > columns_) {
        table_->appendColumns(n - columns_);
        columns_ = n;
      }
    }
    col_ = 0;
    cursor_ = table_->cellAt(row_, 0).firstCursorPosition();
  }

  void RowEnd(const std::vector<int>&) override {}

  void TableEnd() override {
    if (!table_) return;
    DropReservedRows();
    cursor_.setPosition(table_->lastPosition() + 1);
    table_ = nullptr;
  }

  void Picture(const RtfPicture& p, const RtfCharFormat& f) override {
    EnterCell();
    QImage image = DecodePicture(p);
    if (image.isNull()) {
      KeptGroup(p.rawGroup, QString(), QString(), QImage(), f);
      return;
    }
    QTextDocument* doc = cursor_.document();
    QString name = NewImageName();
    doc->addResource(QTextDocument::ImageResource, QUrl(name), image);
    QTextImageFormat img;
    img.merge(ToQt(f));
    img.setName(name);
    QSizeF size = ShownSize(p, image);
    if (size != QSizeF(image.size())) {
      img.setWidth(size.width());
      img.setHeight(size.height());
    }
    img.setProperty(kPictKind, static_cast<int>(p.kind));
    img.setProperty(kPictData, QByteArray(p.data.data(), static_cast<qsizetype>(p.data.size())));
    if (p.width) img.setProperty(kPictWidth, p.width);
    if (p.height) img.setProperty(kPictHeight, p.height);
    if (p.goalWidth) img.setProperty(kPictGoalWidth, p.goalWidth);
    if (p.goalHeight) img.setProperty(kPictGoalHeight, p.goalHeight);
    if (p.scaleX != 100) img.setProperty(kPictScaleX, p.scaleX);
    if (p.scaleY != 100) img.setProperty(kPictScaleY, p.scaleY);
    if (p.metaMode) img.setProperty(kPictMetaMode, p.metaMode);
    cursor_.insertImage(img);
  }

  void Object(const std::string& raw, const std::string& className, const RtfPicture& result,
              const RtfCharFormat& f) override {
    EnterCell();
    QImage image = result.kind == PictKind::none ? QImage() : DecodePicture(result);
    const ObjectHooks& hooks = CurrentObjectHooks();
    if (hooks.create) {
      ObjectSource source;
      source.kind = ObjectSource::Kind::rtfObject;
      source.rawGroup = QByteArray(raw.data(), static_cast<qsizetype>(raw.size()));
      source.className = QString::fromLatin1(className.data(), static_cast<qsizetype>(className.size()));
      source.resultPicture = image;
      if (std::optional<QTextCharFormat> made = hooks.create(source, *cursor_.document())) {
        QTextCharFormat fmt = ToQt(f);
        fmt.merge(*made);
        cursor_.insertText(QString(QChar::ObjectReplacementCharacter), fmt);
        return;
      }
    }
    QSizeF size = image.isNull() ? QSizeF() : ShownSize(result, image);
    if (size == QSizeF(image.size())) size = QSizeF();
    KeptGroup(raw, QString(), QString::fromLatin1(className.c_str()), image, f, size);
  }

  void OpaqueGroup(const std::string& raw, const std::u16string& shown,
                   const RtfCharFormat& f) override {
    EnterCell();
    KeptGroup(raw, ToQString(shown), QString(), QImage(), f);
  }

  void HeaderGroup(const std::string& raw) override {
    headerGroups_.append(QByteArray(raw.data(), static_cast<qsizetype>(raw.size())));
  }

  void DocumentEnd(const RtfParaFormat& pf) override {
    if (whole_ && !table_) {
      // The empty paragraph after the text's last \par is no list item.
      RtfParaFormat last = pf;
      if (cursor_.block().length() == 1 && cursor_.block().previous().isValid()) last.numbering = 0;
      SetBlockFormat(last);
    }
    if (table_) TableEnd();
  }

  QByteArrayList headerGroups_;
  // Row ends (\\row) of the text not yet reached: about the rows to come.
  int rowsAhead_ = 0;
  // The last paragraph format set outside lists, and the block format it
  // gave (plainKept_: there is one).
  bool plainKept_ = false;
  RtfParaFormat plainPf_;
  int plainIndex_ = -1;
  // Every table this read made, for the check of their cells' heights.
  std::vector<QPointer<QTextTable>> tables_;

 private:
  void KeptGroup(const std::string& raw, const QString& shown, const QString& cls,
                 const QImage& image, const RtfCharFormat& f, QSizeF imageSize = QSizeF()) {
    QTextCharFormat fmt = ToQt(f);
    fmt.setObjectType(kKeptGroupObject);
    fmt.setProperty(kRawGroup, QByteArray(raw.data(), static_cast<qsizetype>(raw.size())));
    if (!shown.isEmpty()) fmt.setProperty(kShownText, shown);
    if (!cls.isEmpty()) fmt.setProperty(kObjectClass, cls);
    if (!image.isNull()) fmt.setProperty(kShownImage, image);
    if (!image.isNull() && imageSize.isValid()) fmt.setProperty(kShownSize, imageSize);
    cursor_.insertText(QString(QChar::ObjectReplacementCharacter), fmt);
  }

  // Runs mostly switch between a few formats (plain and bold, text and a
  // hidden mark-up): their Qt formats are made once.
  const QTextCharFormat& QtFormat(const RtfCharFormat& f) {
    for (const auto& [rtf, qt] : formatCache_)
      if (rtf == f) return qt;
    if (formatCache_.size() >= 16) formatCache_.erase(formatCache_.begin());
    formatCache_.emplace_back(f, ToQt(f));
    return formatCache_.back().second;
  }

  // A cell given more cells than the row defined gets a column more, up to
  // the most a row has in other writers; cells beyond go into the last.
  void EnterCell() {
    if (table_ && col_ >= kMaxColumns) col_ = kMaxColumns - 1;
    if (!table_ || col_ < columns_) {
      if (table_) {
        QTextTableCell cell = table_->cellAt(cursor_);
        if (!cell.isValid() || cell.column() != col_ || cell.row() != row_)
          cursor_ = table_->cellAt(row_, col_).firstCursorPosition();
      }
      return;
    }
    table_->appendColumns(col_ + 1 - columns_);
    columns_ = col_ + 1;
    cursor_ = table_->cellAt(row_, col_).firstCursorPosition();
  }

  // Takes out the rows added ahead that the text did not fill.
  void DropReservedRows() {
    if (rows_ > row_ + 1) table_->removeRows(row_ + 1, rows_ - row_ - 1);
    rows_ = row_ + 1;
  }

  void SetBlockFormat(const RtfParaFormat& pf) {
    // A new paragraph starts in its predecessor's format: one with the same
    // attributes as that one, outside lists, already has its format. Set
    // again, it cost a search of the document's blocks per paragraph, most of
    // the read of a text of many short paragraphs.
    if (pf.numbering <= 0 && plainKept_ && pf == plainPf_ && cursor_.block().blockFormatIndex() == plainIndex_)
      return;
    plainKept_ = false;
    QTextBlockFormat b = cursor_.blockFormat();
    ApplyPara(b, pf);
    cursor_.setBlockFormat(b);
    QTextBlock block = cursor_.block();
    QTextList* current = cursor_.currentList();  // a new block is in its predecessor's list
    if (pf.numbering <= 0) {
      if (current) {
        current->remove(block);
        QTextBlockFormat plain = cursor_.blockFormat();
        plain.setIndent(0);
        cursor_.setBlockFormat(plain);
      }
      plainKept_ = true;
      plainPf_ = pf;
      plainIndex_ = cursor_.block().blockFormatIndex();
      return;
    }
    static const QTextListFormat::Style styles[] = {
        QTextListFormat::ListDisc,       QTextListFormat::ListDisc,
        QTextListFormat::ListDecimal,    QTextListFormat::ListLowerAlpha,
        QTextListFormat::ListUpperAlpha, QTextListFormat::ListLowerRoman,
        QTextListFormat::ListUpperRoman};
    QTextListFormat::Style style = styles[pf.numbering < 7 ? pf.numbering : 1];
    QTextList* target = nullptr;
    auto key = std::make_pair(pf.listId, pf.numberingLevel);
    if (pf.listId > 0) {
      // A list of the list tables counts on across other paragraphs; an item
      // of a level restarts the deeper levels, as other readers count.
      for (auto it = lists_.upper_bound(key); it != lists_.end() && it->first.first == pf.listId;)
        it = lists_.erase(it);
      auto found = lists_.find(key);
      if (found != lists_.end() && found->second->format().style() == style) target = found->second;
    } else {
      // \pn numbering: consecutive paragraphs of one kind count together.
      QTextBlock prev = block.previous();
      QTextList* list = prev.isValid() ? prev.textList() : nullptr;
      if (list && list->format().style() == style) target = list;
    }
    if (current && current != target) current->remove(block);
    if (target) {
      if (current != target) target->add(block);
    } else {
      QTextListFormat lf;
      lf.setStyle(style);
      lf.setIndent(0);
      target = cursor_.createList(lf);
    }
    if (pf.listId > 0) lists_[key] = target;
  }

  static constexpr int kMaxColumns = 63;
  static constexpr int kMaxRowBatch = 1024;

  QTextCursor& cursor_;
  bool whole_;
  QTextTable* table_ = nullptr;
  int row_ = 0, col_ = 0;
  int rows_ = 0, columns_ = 0;  // of table_, rows added ahead included
  std::vector<std::pair<RtfCharFormat, QTextCharFormat>> formatCache_;
  std::map<std::pair<int, int>, QTextList*> lists_;  // (\ls, level): its Qt list
};

// ---- writing --------------------------------------------------------------

class DocumentWriter {
 public:
  DocumentWriter(const QTextDocument& doc, const QTextDocument& resources)
      : doc_(doc), resources_(resources) {
    QFont font = resources.defaultFont();
    base_.setFontFamilies(QStringList{font.family()});
    if (font.pointSizeF() > 0) base_.setFontPointSize(font.pointSizeF());
    else if (font.pixelSize() > 0) base_.setFontPointSize(font.pixelSize() * 72.0 / 96.0);
  }

  std::string Run() {
    for (const QByteArray& g : doc_.property(kHeaderGroupsProperty).value<QByteArrayList>())
      w_.AddHeaderGroup(std::string_view(g.constData(), g.size()));
    WriteFrame(doc_.rootFrame());
    return w_.Finish();
  }

 private:
  void WriteFrame(QTextFrame* frame) {
    // Asked of the document once: each asking searches its blocks.
    const QTextBlock firstBlock = doc_.firstBlock(), lastBlock = doc_.lastBlock();
    for (QTextFrame::iterator it = frame->begin(); !it.atEnd(); ++it) {
      if (QTextFrame* child = it.currentFrame()) {
        if (auto* table = qobject_cast<QTextTable*>(child)) WriteTable(table);
        else WriteFrame(child);
        continue;
      }
      QTextBlock block = it.currentBlock();
      // Qt keeps an empty block in front of a table that starts the document.
      QTextFrame::iterator next = it;
      ++next;
      if (block == firstBlock && block.length() == 1 && !next.atEnd() &&
          qobject_cast<QTextTable*>(next.currentFrame()))
        continue;
      WriteBlock(block, false);
      if (block != lastBlock) w_.EndParagraph();
    }
  }

  void WriteTable(QTextTable* table) {
    QTextTableFormat tf = table->format();
    std::vector<int> edges;
    if (tf.hasProperty(kTableCellRight)) {
      for (int x : tf.property(kTableCellRight).value<QList<int>>()) edges.push_back(x);
    }
    while (static_cast<int>(edges.size()) < table->columns()) {
      int left = edges.empty() ? 0 : edges.back();
      QList<QTextLength> widths = tf.columnWidthConstraints();
      int i = static_cast<int>(edges.size());
      double px = i < widths.size() && widths[i].type() == QTextLength::FixedLength
                      ? widths[i].rawValue()
                      : 100.0;
      edges.push_back(left + PixelsToTwips(px));
    }
    edges.resize(table->columns());
    for (int r = 0; r < table->rows(); ++r) {
      w_.RowBegin(edges);
      for (int c = 0; c < table->columns(); ++c) {
        QTextTableCell cell = table->cellAt(r, c);
        if (cell.row() != r || cell.column() != c) {
          // Covered by a merged cell: an empty cell keeps the row's shape.
          RtfParaFormat pf;
          pf.inTable = true;
          w_.BeginParagraph(pf);
          w_.CellEnd();
          continue;
        }
        QTextBlock last;
        for (QTextFrame::iterator it = cell.begin(); !it.atEnd(); ++it)
          if (!it.currentFrame()) last = it.currentBlock();
        for (QTextFrame::iterator it = cell.begin(); !it.atEnd(); ++it) {
          if (it.currentFrame()) continue;  // nested tables are not kept
          QTextBlock block = it.currentBlock();
          WriteBlock(block, true);
          if (block == last) w_.CellEnd();
          else w_.EndParagraph();
        }
      }
      w_.RowEnd();
    }
  }

  // A fragment's format completed by the document's default font, so that text
  // typed in the default font keeps its size and face when written.
  QTextCharFormat Complete(const QTextCharFormat& cf) const {
    QTextCharFormat full = base_;
    full.merge(cf);
    return full;
  }

  void WriteBlock(const QTextBlock& block, bool inCell) {
    // Paragraphs in a row mostly share their format (its list included),
    // which is read once for them.
    if (block.blockFormatIndex() != paraIndex_) {
      paraIndex_ = block.blockFormatIndex();
      para_ = ParaOf(block);
    }
    RtfParaFormat pf = para_;
    pf.inTable = inCell;
    if (pf.numbering > 0) {
      // One list per list read (its levels are Qt lists of their own), and
      // one per Qt list made here.
      std::pair<int, quintptr> key =
          pf.listId > 0 ? std::make_pair(1, static_cast<quintptr>(pf.listId))
                        : std::make_pair(2, reinterpret_cast<quintptr>(block.textList()));
      pf.listId = listIds_.try_emplace(key, static_cast<int>(listIds_.size()) + 1).first->second;
    }
    w_.BeginParagraph(pf);
    if (block.length() == 1) return;  // empty: no text to look for
    for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
      QTextFragment frag = it.fragment();
      QTextCharFormat cf = frag.charFormat();
      if (!cf.isImageFormat()) cf = Complete(cf);
      if (cf.isImageFormat()) {
        RtfPicture p = PictureOf(cf.toImageFormat());
        RtfCharFormat f = FromQt(cf);
        for (int i = 0; i < frag.length(); ++i) w_.Picture(p, f);
        continue;
      }
      if (cf.hasProperty(kRawGroup)) {
        QByteArray raw = cf.property(kRawGroup).toByteArray();
        RtfCharFormat f = FromQt(cf);
        for (int i = 0; i < frag.length(); ++i)
          w_.Raw(std::string_view(raw.constData(), raw.size()), f);
        continue;
      }
      QString text = frag.text();
      if (cf.objectType() != QTextFormat::NoObject) {
        text.remove(QChar::ObjectReplacementCharacter);  // objects that have no RTF
        if (text.isEmpty()) continue;
      }
      w_.Text(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), text.size()),
              FromQt(cf));
    }
  }

  RtfPicture PictureOf(const QTextImageFormat& img) {
    RtfPicture p;
    if (img.hasProperty(kPictData)) {
      QByteArray data = img.property(kPictData).toByteArray();
      p.kind = static_cast<PictKind>(img.intProperty(kPictKind));
      p.data.assign(data.constData(), data.size());
      p.width = img.intProperty(kPictWidth);
      p.height = img.intProperty(kPictHeight);
      p.goalWidth = img.intProperty(kPictGoalWidth);
      p.goalHeight = img.intProperty(kPictGoalHeight);
      p.scaleX = img.hasProperty(kPictScaleX) ? img.intProperty(kPictScaleX) : 100;
      p.scaleY = img.hasProperty(kPictScaleY) ? img.intProperty(kPictScaleY) : 100;
      p.metaMode = img.intProperty(kPictMetaMode);
      return p;
    }
    // A picture that came from elsewhere (pasted, dropped): written as PNG.
    QVariant res = resources_.resource(QTextDocument::ImageResource, QUrl(img.name()));
    QImage image = res.value<QImage>();
    if (image.isNull()) image.loadFromData(res.toByteArray());
    if (image.isNull()) image = QImage(img.name());
    if (image.isNull()) return p;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    p.kind = PictKind::png;
    p.data.assign(png.constData(), png.size());
    p.width = image.width();
    p.height = image.height();
    if (img.width() > 0) p.goalWidth = PixelsToTwips(img.width());
    if (img.height() > 0) p.goalHeight = PixelsToTwips(img.height());
    return p;
  }

  const QTextDocument& doc_;
  const QTextDocument& resources_;
  QTextCharFormat base_;
  RtfWriter w_;
  std::map<std::pair<int, quintptr>, int> listIds_;
  int paraIndex_ = -1;  // the block format para_ was read from
  RtfParaFormat para_;
};

// The \row control words of `rtf` (not an escaped backslash followed by
// "row", nor a longer word).
// How often the control word `word` ("\\row") stands in the text, counted up
// to `enough`.
int CountControlWord(std::string_view rtf, std::string_view word, int enough = INT_MAX) {
  int n = 0;
  for (size_t at = rtf.find(word); at != std::string_view::npos && n < enough; at = rtf.find(word, at + 1)) {
    const size_t next = at + word.size();
    if (next < rtf.size() && std::isalpha(static_cast<unsigned char>(rtf[next]))) continue;
    size_t slashes = 0;
    while (slashes < at && rtf[at - 1 - slashes] == '\\') ++slashes;
    if (slashes % 2 == 0) ++n;
  }
  return n;
}

int CountRowEnds(std::string_view rtf) {
  return CountControlWord(rtf, "\\row");
}

// What the reader made of a text of paragraphs alone, for TSlicedRtfRead:
// anything else ends the recording (NotPlain). Formats are kept once each
// among the last few, as runs mostly switch between a handful.
struct NotPlain {};

}  // namespace

struct TSlicedRtfRead::Recorded {
  enum class Kind : uint8_t { text, paragraphEnd, documentEnd };
  struct Event {
    Kind kind;
    int32_t format;  // into charFormats (text) or paraFormats
    int32_t text;    // into texts
  };
  std::vector<Event> events;
  std::vector<RtfCharFormat> charFormats;
  std::vector<RtfParaFormat> paraFormats;
  std::vector<std::u16string> texts;
  QByteArrayList headerGroups;
  RtfReadResult result;
};

struct TSlicedRtfRead::State {
  QPointer<QTextDocument> doc;
  QTextCursor cursor;
  std::unique_ptr<DocumentBuilder> builder;
  size_t next = 0;
  bool undoWas = false;
  bool done = false;
};

namespace {

class RecordingSink final : public RtfSink {
 public:
  using Recorded = TSlicedRtfRead::Recorded;
  explicit RecordingSink(Recorded& r) : r_(r) {}

  void Text(const std::u16string& text, const RtfCharFormat& f) override {
    r_.texts.push_back(text);
    r_.events.push_back({Recorded::Kind::text, IndexOf(r_.charFormats, f), static_cast<int32_t>(r_.texts.size() - 1)});
  }
  void ParagraphEnd(const RtfParaFormat& pf) override {
    r_.events.push_back({Recorded::Kind::paragraphEnd, IndexOf(r_.paraFormats, pf), -1});
  }
  void DocumentEnd(const RtfParaFormat& pf) override {
    r_.events.push_back({Recorded::Kind::documentEnd, IndexOf(r_.paraFormats, pf), -1});
  }
  void HeaderGroup(const std::string& raw) override {
    r_.headerGroups.append(QByteArray(raw.data(), static_cast<qsizetype>(raw.size())));
  }
  void CellEnd(const RtfParaFormat&) override { throw NotPlain(); }
  void RowEnd(const std::vector<int>&) override { throw NotPlain(); }
  void RowBegin(const std::vector<int>&) override { throw NotPlain(); }
  void TableEnd() override { throw NotPlain(); }
  void Picture(const RtfPicture&, const RtfCharFormat&) override { throw NotPlain(); }
  void Object(const std::string&, const std::string&, const RtfPicture&, const RtfCharFormat&) override {
    throw NotPlain();
  }
  void OpaqueGroup(const std::string&, const std::u16string&, const RtfCharFormat&) override { throw NotPlain(); }

 private:
  template <typename F>
  static int32_t IndexOf(std::vector<F>& kept, const F& f) {
    const size_t recent = kept.size() > 16 ? kept.size() - 16 : 0;
    for (size_t i = kept.size(); i > recent; --i)
      if (kept[i - 1] == f) return static_cast<int32_t>(i - 1);
    kept.push_back(f);
    return static_cast<int32_t>(kept.size() - 1);
  }

  Recorded& r_;
};

}  // namespace

RtfReadResult ReadRtfInto(QTextCursor& cursor, std::string_view rtf, bool wholeDocument,
                          const std::function<void(int from, int to)>& beforeEnd) {
  if (!LooksLikeRtf(rtf)) return RtfReadResult();
  QTextDocument* doc = cursor.document();
  const int undoSteps = doc->availableUndoSteps();
  // The text frame's format (the view's margins) belongs to the view, not to
  // the text: it stays, and the layout need not start over for it.
  const QTextFrameFormat frame = doc->rootFrame()->frameFormat();
  auto clear = [&] {
    doc->clear();
    if (doc->rootFrame()->frameFormat() != frame) doc->rootFrame()->setFrameFormat(frame);
    cursor = QTextCursor(doc);
  };
  cursor.beginEditBlock();
  // A whole text replaces the document, whose history clear() drops; the
  // read's own steps are not kept either: for a long table they are many
  // thousands, each kept at a cost.
  const bool undoWas = doc->isUndoRedoEnabled();
  struct UndoBack {
    QTextDocument* doc;
    bool on = false;
    ~UndoBack() {
      if (on) doc->setUndoRedoEnabled(true);
    }
  } undoBack{doc};
  if (wholeDocument) {
    clear();
    if (undoWas) {
      doc->setUndoRedoEnabled(false);
      undoBack.on = true;
    }
  } else if (cursor.hasSelection()) {
    cursor.removeSelectedText();
  }
  const int start = cursor.position();
  RtfReadResult result;
  try {
    DocumentBuilder builder(cursor, wholeDocument);
    builder.rowsAhead_ = CountRowEnds(rtf);
    result = ReadRtf(rtf, builder);
    // Checked before the edit block ends, which lays the text out.
    if (result.ok) {
      const QString tall = TallCellsReason(builder.tables_);
      if (!tall.isEmpty()) throw std::runtime_error(tall.toStdString());
    }
    if (wholeDocument) {
      doc->setProperty(kHeaderGroupsProperty, QVariant::fromValue(builder.headerGroups_));
    } else if (!builder.headerGroups_.isEmpty()) {
      QByteArrayList kept = doc->property(kHeaderGroupsProperty).value<QByteArrayList>();
      if (kept.isEmpty()) doc->setProperty(kHeaderGroupsProperty, QVariant::fromValue(builder.headerGroups_));
    }
    if (result.ok && beforeEnd) beforeEnd(start, cursor.position());
  } catch (...) {
    // Nothing of a text that could not be read stays: a whole document is
    // left empty, an insertion is taken back with the selection it replaced.
    if (wholeDocument) {
      // Emptied before the edit block ends, which would lay out the whole
      // refused text first (seconds for a long table).
      doc->clear();
    }
    cursor.endEditBlock();
    if (wholeDocument) {
      clear();
    } else if (doc->isUndoRedoEnabled()) {
      // Only the step this read made (none when it changed nothing).
      if (doc->availableUndoSteps() > undoSteps) doc->undo(&cursor);
    } else {
      const int end = cursor.position();
      cursor.setPosition(std::clamp(start, 0, doc->characterCount() - 1));
      cursor.setPosition(std::clamp(end, 0, doc->characterCount() - 1), QTextCursor::KeepAnchor);
      cursor.removeSelectedText();
    }
    throw;
  }
  cursor.endEditBlock();
  return result;
}

std::string WriteRtf(const QTextDocument& document) {
  return DocumentWriter(document, document).Run();
}

std::string WriteRtfRange(const QTextDocument& document, int from, int to) {
  QTextCursor c(const_cast<QTextDocument*>(&document));
  c.setPosition(std::clamp(from, 0, document.characterCount() - 1));
  c.setPosition(std::clamp(to, 0, document.characterCount() - 1), QTextCursor::KeepAnchor);
  TListDocument part;  // a long list copied in stays linear
  part.setDefaultFont(document.defaultFont());
  QTextCursor(&part).insertFragment(c.selection());
  part.setProperty(kHeaderGroupsProperty, document.property(kHeaderGroupsProperty));
  return DocumentWriter(part, document).Run();
}

TSlicedRtfRead::TSlicedRtfRead(std::unique_ptr<Recorded> recorded) : recorded_(std::move(recorded)) {}

TSlicedRtfRead::~TSlicedRtfRead() {
  if (state_ && state_->doc && !state_->done && state_->undoWas) state_->doc->setUndoRedoEnabled(true);
}

std::unique_ptr<TSlicedRtfRead> TSlicedRtfRead::Prepare(std::string_view rtf, int minParagraphs) {
  // Counted first: a text of ordinary length is not read twice.
  if (!LooksLikeRtf(rtf) || CountControlWord(rtf, "\\par", minParagraphs) < minParagraphs) return nullptr;
  auto recorded = std::make_unique<Recorded>();
  RecordingSink sink(*recorded);
  try {
    recorded->result = ReadRtf(rtf, sink);
  } catch (const NotPlain&) {
    return nullptr;
  }
  if (!recorded->result.ok) return nullptr;
  return std::unique_ptr<TSlicedRtfRead>(new TSlicedRtfRead(std::move(recorded)));
}

const RtfReadResult& TSlicedRtfRead::Result() const {
  return recorded_->result;
}

bool TSlicedRtfRead::Done() const {
  return state_ && state_->done;
}

void TSlicedRtfRead::Begin(QTextDocument& document) {
  state_ = std::make_unique<State>();
  State& s = *state_;
  s.doc = &document;
  // As a whole read: the view's frame format stays, the history goes, and
  // the read's own steps are not kept.
  const QTextFrameFormat frame = document.rootFrame()->frameFormat();
  document.clear();
  if (document.rootFrame()->frameFormat() != frame) document.rootFrame()->setFrameFormat(frame);
  s.undoWas = document.isUndoRedoEnabled();
  if (s.undoWas) document.setUndoRedoEnabled(false);
  document.setProperty(kHeaderGroupsProperty, QVariant::fromValue(recorded_->headerGroups));
  s.cursor = QTextCursor(&document);
  s.builder = std::make_unique<DocumentBuilder>(s.cursor, true);
}

bool TSlicedRtfRead::Step(int budgetMs, const std::function<void(int from, int to)>& beforeEnd) {
  if (!state_ || state_->done || !state_->doc) return true;
  State& s = *state_;
  QElapsedTimer clock;
  clock.start();
  const std::vector<Recorded::Event>& events = recorded_->events;
  s.cursor.beginEditBlock();
  const int from = s.cursor.position();
  size_t i = s.next;
  do {
    for (const size_t end = std::min(events.size(), i + 256); i < end; ++i) {
      const Recorded::Event& e = events[i];
      switch (e.kind) {
        case Recorded::Kind::text:
          s.builder->Text(recorded_->texts[static_cast<size_t>(e.text)], recorded_->charFormats[static_cast<size_t>(e.format)]);
          break;
        case Recorded::Kind::paragraphEnd:
          s.builder->ParagraphEnd(recorded_->paraFormats[static_cast<size_t>(e.format)]);
          break;
        case Recorded::Kind::documentEnd:
          s.builder->DocumentEnd(recorded_->paraFormats[static_cast<size_t>(e.format)]);
          break;
      }
    }
  } while (i < events.size() && clock.elapsed() < budgetMs);
  s.next = i;
  if (beforeEnd) beforeEnd(from, s.cursor.position());
  s.cursor.endEditBlock();
  s.done = i == events.size();
  if (s.done && s.undoWas) s.doc->setUndoRedoEnabled(true);
  return s.done;
}

void RegisterKeptGroupHandler(QTextDocument& document) {
  auto* handler = new KeptGroupObject(&document);
  document.documentLayout()->registerHandler(kKeptGroupObject, handler);
}

}  // namespace richedit
