#pragma once
// The page set-up chosen by "打印机配置", kept for every later print of the
// program, as the system's one printer object kept it: the printer's name,
// paper, orientation and margins. Nothing is written to disk.
//
// GUI thread only.

class QPrinter;

namespace client {

// Gives the printer the set-up chosen last (nothing before the first).
void ApplyPrintSetup(QPrinter& printer);
// Keeps the printer's set-up for the prints to come.
void KeepPrintSetup(const QPrinter& printer);
// Forgets it (tests).
void ResetPrintSetup();

}  // namespace client
