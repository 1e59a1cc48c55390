// Every button of the dialogs says what it does to a screen reader: by its
// text, or, for a picture or an arrow, by its accessible name; a box that is
// one picture and no button by its own name.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialog>
#include <functional>
#include <memory>

#include "client/core/tests/ClientTestSupport.h"
#include "client/dialogs/Adminloginfrm.h"
#include "client/dialogs/Colorfrm.h"
#include "client/dialogs/Customiconfrm.h"
#include "client/dialogs/Inputfrm.h"
#include "client/dialogs/Linespacefrm.h"
#include "client/dialogs/Optionsfrm.h"
#include "client/dialogs/Symbolfrm.h"
#include "client/dialogs/Tablefrm.h"
#include "client/dialogs/tests/BoxRecorder.h"
#include "widgets/SkinImage.h"

namespace client {
namespace {

TEST(SpokenNames, EveryDialogButtonHasTextOrAName) {
  testing::TBoxRecorder boxes;
  testing::TFakeLink link;
  testing::TFakePrompter prompter;
  platform::testing::TempDir dir;
  QWidget owner;
  const std::pair<const char*, std::function<std::unique_ptr<QWidget>()>> dialogs[] = {
      {"symbols", [&] {
         return std::unique_ptr<QWidget>(ShowInsertSymbol(&owner, nullptr, nullptr));
       }},
      {"table", [&] { return std::make_unique<TInsertTableForm>(&owner); }},
      {"line spacing", [&] { return std::make_unique<TLineSpaceRuleForm>(&owner); }},
      {"colours", [&] { return std::make_unique<TPickColorForm>(&owner); }},
      {"options",
       [&] {
         return std::make_unique<TOptionForm>(&owner, dir / "config.cfg", dir / "PLconfig.ini");
       }},
      {"input box",
       [&] {
         tagINPUTINFO info;
         info.Mode = 6;
         return std::make_unique<TZInputForm>(&owner, info);
       }},
      {"administrator",
       [&] { return std::make_unique<TAdminLoginForm>(&owner, link, prompter, "h"); }},
      {"password",
       [&] { return std::make_unique<TChangePSWForm>(&owner, link, prompter, "h", "wang"); }},
      {"icons",
       [&] { return std::make_unique<TCustomIconForm>(&owner, link, prompter, "h", "wang"); }},
  };
  for (const auto& [name, make] : dialogs) {
    std::unique_ptr<QWidget> dialog = make();
    int buttons = 0;
    for (auto* b : dialog->findChildren<QAbstractButton*>()) {
      // Hidden, or shrunk to nothing (a grid's corner without headers).
      if (!b->isVisibleTo(dialog.get()) || b->size().isEmpty()) continue;
      ++buttons;
      EXPECT_FALSE(b->text().trimmed().isEmpty() && b->accessibleName().trimmed().isEmpty())
          << name << ": " << b->metaObject()->className() << " " << b->objectName().toStdString()
          << " in " << (b->parent() ? b->parent()->metaObject()->className() : "") << " says nothing";
    }
    for (auto* image : dialog->findChildren<widgets::TSkinImage*>()) {
      ++buttons;
      EXPECT_FALSE(image->accessibleName().trimmed().isEmpty())
          << name << ": picture " << image->objectName().toStdString() << " says nothing";
    }
    // A box that is one picture (the colour cells) is named as a whole.
    if (buttons == 0) EXPECT_FALSE(dialog->accessibleName().isEmpty()) << name;
  }
}

}  // namespace
}  // namespace client
