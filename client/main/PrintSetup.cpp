/*
 * Keeps one printer set-up in a function-local static optional, which is empty until
 * KeepPrintSetup first runs. ApplyPrintSetup copies it onto each new printer, and ResetPrintSetup
 * empties it again.
 */
#include "client/main/PrintSetup.h"

#include <QPageLayout>
#include <QPrinter>
#include <optional>

namespace client {
namespace {

struct TPrintSetup {
  QString PrinterName;
  QPageLayout Layout;
};

std::optional<TPrintSetup>& Kept() {
  static std::optional<TPrintSetup> kept;
  return kept;
}

}  // namespace

void ApplyPrintSetup(QPrinter& printer) {
  const auto& kept = Kept();
  if (!kept) return;
  // An empty kept name leaves the printer's own choice.
  if (!kept->PrinterName.isEmpty()) printer.setPrinterName(kept->PrinterName);
  printer.setPageLayout(kept->Layout);
}

void KeepPrintSetup(const QPrinter& printer) {
  Kept() = TPrintSetup{printer.printerName(), printer.pageLayout()};
}

void ResetPrintSetup() {
  Kept().reset();
}

}  // namespace client
