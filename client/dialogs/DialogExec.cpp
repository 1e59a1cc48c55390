/*
 * Runs modal dialogs through an installed hook when one is set, otherwise through QDialog::exec.
 */
#include "client/dialogs/DialogExec.h"

#include <QDialog>

namespace client {
namespace {
TDialogExecHook g_hook;
}

void SetDialogExecHook(TDialogExecHook hook) {
  g_hook = std::move(hook);
}

int ExecDialog(QDialog& dialog) {
  if (g_hook) return g_hook(dialog);
  return dialog.exec();
}

}  // namespace client
