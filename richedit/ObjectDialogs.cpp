/*
 * Builds the control's object dialogs and menu entry on top of its own loads. PasteSpecialEntries
 * turns the clipboard's formats into rows. PasteSpecialDialog lets the user pick one of those rows
 * and imports it, stripping \object groups with RtfWithoutObjects when asked. SelectedObject reads
 * the format of the single selected object character, and ObjectPropertiesDialog and
 * AddObjectMenuItems both start from it. Every modal dialog runs through RunDialog and the picture
 * file is chosen through FileChooser; both are function-local statics that tests replace, and
 * empty functions fall back to exec and the file dialog.
 */
#include "richedit/ObjectDialogs.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QTabWidget>
#include <QTextCursor>
#include <QVBoxLayout>

#include "picture_object/ZintraApi.h"
#include "richedit/EmbeddedObject.h"
#include "richedit/RichEdit.h"
#include "richedit/RichEditStrings.h"
#include "richedit/TextFormats.h"

namespace richedit {

namespace {

// Tried in this order, so the first type the clipboard holds supplies the RTF and the rest are
// ignored.
const char* const kRtfTypes[] = {"text/rtf", "application/rtf", "text/richtext"};

// Function-local statics, so they exist before the first use. An empty function means the default
// behaviour.
std::function<int(QDialog&)>& DialogRunner() {
  static std::function<int(QDialog&)> runner;
  return runner;
}
std::function<QString(QWidget*)>& FileChooser() {
  static std::function<QString(QWidget*)> chooser;
  return chooser;
}

// Every dialog here goes through this, so a test runner can answer a dialog without a modal loop.
int RunDialog(QDialog& dialog) {
  return DialogRunner() ? DialogRunner()(dialog) : dialog.exec();
}

// An empty array means there is no RTF. PasteSpecialEntries uses that to leave out both rich-text
// rows.
QByteArray RtfOf(const QMimeData& data) {
  for (const char* type : kRtfTypes)
    if (data.hasFormat(type)) return data.data(type);
  return {};
}

// The group that starts at `open` (a '{') ends before the returned index + 1;
// npos when it does not end. Escaped braces and \bin data do not count.
std::size_t GroupEnd(std::string_view rtf, std::size_t open) {
  // Counts unescaped braces from `open`; the group ends at the '}' that brings the depth back to
  // 0.
  int depth = 0;
  for (std::size_t i = open; i < rtf.size(); ++i) {
    char c = rtf[i];
    if (c == '\\') {
      // The digits after \bin give a byte count, and those raw bytes are jumped over so braces
      // inside them are not counted. The count stops growing once it reaches 100000000.
      if (rtf.compare(i, 4, "\\bin") == 0) {
        std::size_t j = i + 4;
        std::size_t n = 0;
        while (j < rtf.size() && rtf[j] >= '0' && rtf[j] <= '9' && n < 100000000)
          n = n * 10 + static_cast<std::size_t>(rtf[j++] - '0');
        // One space after the count belongs to the control word, not to the data.
        if (j < rtf.size() && rtf[j] == ' ') ++j;
        // Lands on the last data byte so the loop's ++i steps past it. For "\bin3 {}}" i ends
        // after the three bytes " {}" and the next '}' is the one that counts.
        i = j + n - 1;
        continue;
      }
      ++i;  // the escaped character (or the first letter of a word)
      continue;
    }
    if (c == '{') ++depth;
    if (c == '}' && --depth == 0) return i;
  }
  return std::string_view::npos;
}

}  // namespace

// Rows are pushed in the order the dialog lists them, and the dialog indexes this vector by list
// row. So the order here is the order of the rows.
std::vector<PasteSpecialEntry> PasteSpecialEntries(const QMimeData& data) {
  using Kind = PasteSpecialEntry::Kind;
  std::vector<PasteSpecialEntry> entries;
  if (!RtfOf(data).isEmpty()) {
    entries.push_back(
        {Kind::richText, QStringLiteral("Rich Text Format"), QStringLiteral("Rich Text Format")});
    entries.push_back({Kind::richTextWithoutObjects,
                       QStringLiteral("Rich Text Format Without Objects"),
                       QStringLiteral("Rich Text Format Without Objects")});
  }
  if (data.hasText())
    entries.push_back({Kind::text, QStringLiteral("Unformatted text"),
                       QStringLiteral("text without any formatting")});
  if (data.hasImage())
    entries.push_back(
        {Kind::bitmap, QStringLiteral("Windows Bitmap"), QStringLiteral("bitmap image")});
  return entries;
}

std::string RtfWithoutObjects(std::string_view rtf) {
  std::string out;
  std::size_t at = 0;
  for (;;) {
    // Each pass copies the text before the next \object group, then only that group's \result
    // contents, then moves past the group.
    std::size_t open = rtf.find("{\\object", at);
    // "{\objectX..." would be another word; only the \object group counts.
    while (open != std::string_view::npos && open + 8 < rtf.size() &&
           ((rtf[open + 8] >= 'a' && rtf[open + 8] <= 'z') ||
            (rtf[open + 8] >= 'A' && rtf[open + 8] <= 'Z')))
      open = rtf.find("{\\object", open + 8);
    // A missing or unclosed group ends the loop, and everything from `at` on is copied unchanged.
    if (open == std::string_view::npos) break;
    std::size_t close = GroupEnd(rtf, open);
    if (close == std::string_view::npos) break;
    out.append(rtf.substr(at, open - at));
    std::string_view group = rtf.substr(open, close - open + 1);
    std::size_t result = group.find("{\\result");
    if (result != std::string_view::npos) {
      std::size_t end = GroupEnd(group, result);
      // "{\result" is 8 characters, so this copies the result group's body without its opening
      // word and without its closing brace. For "{\result {\pict X}}" it appends " {\pict X}".
      if (end != std::string_view::npos) out.append(group.substr(result + 8, end - result - 8));
    }
    at = close + 1;
  }
  out.append(rtf.substr(at));
  return out;
}

// Surrounding blanks are trimmed, so a title of spaces counts as blank. "  Notes " with "App"
// gives "Notes - App".
QString ObjectLocation(const QString& controlTitle, const QString& applicationTitle) {
  QString title = controlTitle.trimmed();
  if (title.isEmpty()) return applicationTitle;
  return QStringLiteral("%1 - %2").arg(title, applicationTitle);
}

std::optional<SelectedObjectInfo> SelectedObject(TCustomRichEdit20& edit) {
  QTextCursor sel = edit.textCursor();
  // Only a selection exactly one character long can be a single object; the anchor may be at
  // either end.
  if (sel.selectionEnd() - sel.selectionStart() != 1) return std::nullopt;
  // A separate cursor spanning the same range in forward order, so charFormat below reads the
  // selected character itself.
  QTextCursor c(edit.document());
  c.setPosition(sel.selectionStart());
  c.setPosition(sel.selectionEnd(), QTextCursor::KeepAnchor);
  if (c.selectedText() != QString(QChar::ObjectReplacementCharacter)) return std::nullopt;
  QTextCharFormat f = c.charFormat();  // the format of the character before the end
  SelectedObjectInfo info;
  // Animated objects take their size and status from the module's object. If the layer or object
  // is not found, only the type names are filled.
  if (f.objectType() == kGifAnimatorObject) {
    info.fullTypeName = QStringLiteral(ZINTRA_CLASS_HELP);
    info.shortTypeName = QStringLiteral(ZINTRA_CLASS_NAME);
    if (EmbeddedObjectLayer* layer = EmbeddedObjectLayer::Find(*edit.document())) {
      if (IGifAnimator* o = layer->ObjectOf(f)) {
        std::int32_t w = 0, h = 0;
        if (ZINTRA_SUCCEEDED(o->lpVtbl->GetPictureSize(o, &w, &h))) info.pictureSize = QSize(w, h);
        char* status = nullptr;
        // The returned text is handed to the module's TakeString before being turned into a
        // QString.
        o->lpVtbl->GetStatusText(o, &status);
        info.status = QString::fromStdString(layer->Module()->TakeString(status));
      }
    }
    return info;
  }
  QString cls = f.property(kObjectClass).toString();
  // Kept groups need a recorded class; any other object type, or a kept group without a class, is
  // not reported.
  if (f.objectType() != kKeptGroupObject || cls.isEmpty()) return std::nullopt;
  info.fullTypeName = cls;
  // The part before the first dot: "Abc.Def.1" gives "Abc".
  info.shortTypeName = cls.section(QLatin1Char('.'), 0, 0);
  // The shown picture's size stands for the object's size; with no picture the size stays empty.
  QImage shown = f.property(kShownImage).value<QImage>();
  if (!shown.isNull()) info.pictureSize = shown.size();
  return info;
}

bool PasteSpecialDialog(TCustomRichEdit20& edit) {
  // No dialog at all when pasting or objects are not allowed, or when the clipboard offers none of
  // the listed formats.
  if (!edit.GetCanPaste() || !edit.GetAllowObjects()) return false;
  const QMimeData* data = QApplication::clipboard()->mimeData();
  if (!data) return false;
  std::vector<PasteSpecialEntry> entries = PasteSpecialEntries(*data);
  if (entries.empty()) return false;

  QDialog dialog(&edit);
  dialog.setWindowTitle(QStringLiteral("Paste Special"));
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(new QLabel(QStringLiteral("As:"), &dialog));
  auto* list = new QListWidget(&dialog);
  list->setObjectName(QStringLiteral("formats"));
  for (const PasteSpecialEntry& e : entries) list->addItem(e.formatName);
  list->setCurrentRow(0);
  layout->addWidget(list);
  auto* result = new QLabel(&dialog);
  result->setWordWrap(true);
  // Captures by reference; it runs only while `dialog`, `list` and `entries` are alive, because
  // the connection's context is the dialog.
  auto showResult = [&] {
    int row = list->currentRow();
    if (row >= 0)
      result->setText(
          QStringLiteral("Inserts the contents of the Clipboard into your document as %1.")
              .arg(entries[static_cast<std::size_t>(row)].resultText));
  };
  QObject::connect(list, &QListWidget::currentRowChanged, &dialog, showResult);
  showResult();
  layout->addWidget(result);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  layout->addWidget(buttons);
  // A cancelled dialog or no current row inserts nothing.
  if (RunDialog(dialog) != QDialog::Accepted || list->currentRow() < 0) return false;

  // The clipboard may have changed while the dialog was up.
  data = QApplication::clipboard()->mimeData();
  if (!data) return false;
  // The row still indexes `entries`, built from the earlier clipboard, so the chosen format may be
  // absent now. The branches below then report false, for example through an empty RTF or a null
  // image.
  const PasteSpecialEntry& chosen = entries[static_cast<std::size_t>(list->currentRow())];
  bool done = false;
  switch (chosen.kind) {
    case PasteSpecialEntry::Kind::richText:
    case PasteSpecialEntry::Kind::richTextWithoutObjects: {
      QByteArray rtf = RtfOf(*data);
      std::string text(rtf.constData(), static_cast<std::size_t>(rtf.size()));
      if (chosen.kind == PasteSpecialEntry::Kind::richTextWithoutObjects)
        text = RtfWithoutObjects(text);
      // The control's stream mode is saved, the load is made to replace the selection, and the
      // caller's mode is put back afterwards.
      TRichStreamModes modes = edit.GetStreamMode();
      edit.SetPlainText(false);
      edit.SetStreamMode({smSelection});
      edit.Lines().LoadFromBytes(text);
      edit.SetStreamMode(modes);
      done = !rtf.isEmpty();
      break;
    }
    case PasteSpecialEntry::Kind::text:
      done = edit.SetSelText(data->text().toStdU16String());
      break;
    case PasteSpecialEntry::Kind::bitmap: {
      QImage image = qvariant_cast<QImage>(data->imageData());
      done = !image.isNull() && edit.InsertBitmapByBitMap(image);
      break;
    }
  }
  // Runs whatever was chosen and however the insert went, so the caret is scrolled into view.
  edit.ensureCursorVisible();
  return done;
}

bool InsertObjectDialog(TCustomRichEdit20& edit) {
  if (!edit.GetAllowObjects()) return false;
  // An installed chooser replaces the file dialog, and its empty answer means cancel.
  QString file = FileChooser() ? FileChooser()(&edit)
                               : QFileDialog::getOpenFileName(
                                     &edit, QStringLiteral("Insert Object"), QString(),
                                     QStringLiteral("Pictures (*.gif *.bmp *.jpg *.jpeg *.png)"));
  // A path to something that is not an existing regular file inserts nothing.
  if (file.isEmpty() || !QFileInfo(file).isFile()) return false;
  return edit.InsertBitmapByFile(file);
}

bool ObjectPropertiesDialog(TCustomRichEdit20& edit) {
  if (!edit.GetAllowObjects()) return false;
  std::optional<SelectedObjectInfo> info = SelectedObject(edit);
  if (!info) return false;
  QDialog dialog(&edit);
  dialog.setObjectName(QStringLiteral("objectProperties"));
  dialog.setWindowTitle(QStringLiteral("%1 Properties").arg(info->fullTypeName));
  auto* layout = new QVBoxLayout(&dialog);
  auto* tabs = new QTabWidget(&dialog);
  auto* general = new QWidget(tabs);
  auto* form = new QFormLayout(general);
  // Each value label gets an object name, so it can be found by name, and its text is selectable.
  auto label = [general](const QString& text, const char* name) {
    auto* l = new QLabel(text, general);
    l->setObjectName(QString::fromLatin1(name));
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
  };
  form->addRow(QStringLiteral("Type:"), label(info->fullTypeName, "type"));
  // An empty size (a default QSize, or a zero side) shows "Unknown"; 32 by 16 shows "32 × 16
  // pixels".
  QString size = info->pictureSize.isEmpty() ? QStringLiteral("Unknown")
                                             : QStringLiteral("%1 × %2 pixels")
                                                   .arg(info->pictureSize.width())
                                                   .arg(info->pictureSize.height());
  form->addRow(QStringLiteral("Size:"), label(size, "size"));
  form->addRow(
      QStringLiteral("Location:"),
      label(ObjectLocation(edit.GetTitle(), QApplication::applicationDisplayName()), "location"));
  // The status row has no caption and appears only when the module reported a status.
  if (!info->status.isEmpty()) form->addRow(QString(), label(info->status, "status"));
  tabs->addTab(general, QStringLiteral("General"));
  layout->addWidget(tabs);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  layout->addWidget(buttons);
  return RunDialog(dialog) == QDialog::Accepted;
}

bool AddObjectMenuItems(QMenu& menu, TCustomRichEdit20& edit) {
  if (!edit.GetAllowObjects()) return false;
  std::optional<SelectedObjectInfo> info = SelectedObject(edit);
  if (!info) return false;
  // Owned by the menu. The connection uses the edit as its context, so it goes away with the edit.
  auto* properties = new QAction(QStringLiteral("%1 Properties").arg(info->fullTypeName), &menu);
  QObject::connect(properties, &QAction::triggered, &edit,
                   [&edit] { ObjectPropertiesDialog(edit); });
  // A separator is added only to divide this item from existing entries; an empty menu gets just
  // the item.
  if (menu.actions().isEmpty()) {
    menu.addAction(properties);
  } else {
    menu.addSeparator();
    menu.addAction(properties);
  }
  return true;
}

void SetObjectDialogRunner(std::function<int(QDialog&)> runner) {
  DialogRunner() = std::move(runner);
}

void SetObjectFileChooser(std::function<QString(QWidget*)> chooser) {
  FileChooser() = std::move(chooser);
}

}  // namespace richedit
