#pragma once
// How the client shows its modal dialogs: ExecDialog runs the dialog and
// answers its result. Tests install a hook that fills the dialog through its
// controls' object names and closes it, so no test waits for a person.
//
// GUI thread only.

#include <functional>

class QDialog;

namespace client {

using TDialogExecHook = std::function<int(QDialog& dialog)>;

// Empty: QDialog::exec.
void SetDialogExecHook(TDialogExecHook hook);
int ExecDialog(QDialog& dialog);

}  // namespace client
