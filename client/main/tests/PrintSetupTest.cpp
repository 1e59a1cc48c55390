// The printer configuration's choice reaches the next print.
#include <gtest/gtest.h>

#include <QPageLayout>
#include <QPrinter>

#include "client/main/PrintSetup.h"

namespace client {
namespace {

// ResetPrintSetup at both ends keeps a layout chosen here from reaching any other test of this
// binary.
TEST(PrintSetupTest, TheChosenPageIsWhatTheNextPrinterGets) {
  ResetPrintSetup();
  QPrinter untouched;
  const QPageLayout defaults = untouched.pageLayout();
  ApplyPrintSetup(untouched);
  // With nothing kept yet, applying must leave a fresh printer's default layout as it was.
  EXPECT_TRUE(untouched.pageLayout().isEquivalentTo(defaults)) << "nothing chosen yet";

  QPrinter chosen;
  // Four different margins, so a swapped side would fail the comparison below.
  chosen.setPageLayout(QPageLayout(QPageSize(QPageSize::A5), QPageLayout::Landscape,
                                   QMarginsF(30, 20, 10, 5), QPageLayout::Millimeter));
  KeepPrintSetup(chosen);

  QPrinter next;
  ApplyPrintSetup(next);
  EXPECT_EQ(next.pageLayout().pageSize().id(), QPageSize::A5);
  EXPECT_EQ(next.pageLayout().orientation(), QPageLayout::Landscape);
  EXPECT_EQ(next.pageLayout().margins(QPageLayout::Millimeter), QMarginsF(30, 20, 10, 5));
  ResetPrintSetup();
}

}  // namespace
}  // namespace client
