#pragma once
// The console's library files tab (QLRYTabSheet): converting single-user
// libraries and compacting libraries, each on a worker thread with
// progress in ProgressBar1 while the console is disabled.
//
// Compaction never runs on a live file: for each library it first closes
// the library's gate (server/core/LibraryGate.h), which succeeds only while
// no session, rights editor or other table has the library open, and keeps
// every request from opening it until the compaction of that file ends. A
// library that is open is passed over and stays listed; the run goes on with
// the others. Each file's result is logged, and the finish box names the
// files that were not compacted, each with why.
//
// Conversion never deletes or replaces a library: a destination that exists
// is skipped and reported. (QuillAPI cannot read single-user libraries, so
// today every conversion is refused with its text; the tab says so.)
//
// The library folder (destination of conversions, start of the compaction
// dialog) is read from the server each time.
//
// GUI thread, except the worker, which touches no widget.

#include <QStringList>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class QListWidget;
class QProgressBar;
class QPushButton;
class QGroupBox;

namespace server {

struct TConsoleContext;

class TLibraryFilesPage : public QWidget {
  Q_OBJECT

 public:
  explicit TLibraryFilesPage(const TConsoleContext& context, QWidget* parent = nullptr);
  ~TLibraryFilesPage() override;

  // The lists belong to a run while it lasts (its worker takes each done
  // file off the top): choosing or clearing waits until the run ends.
  void ChooseSingleUserLibraries();  // action 21
  void Convert();                    // action 22 (only while its button is enabled)
  void ClearSingleUserList();        // action 23
  void ChooseLibrariesToCompact();   // action 41
  void Compact();                    // action 42 (only while its button is enabled)

  bool Running() const { return running_; }
  QStringList CompactList() const;
  QStringList ConvertList() const;
  // Disables and enables the console around a run.
  std::function<void(bool enabled)> SetConsoleEnabled;
  // Runs after a run's finish box (tests wait on it).
  std::function<void()> OnFinished;

 private:
  void Start(bool compact);
  void Finish(bool compact);
  // Worker. False when the library was not tried (someone has it open): it
  // stays listed.
  bool CompactOne(const QString& path);
  void ConvertOne(const QString& path);  // worker

  const TConsoleContext& context_;
  QListWidget* convertList_;
  QListWidget* compactList_;
  QPushButton *openTvrl_, *convert_, *openQlry_, *compress_;
  QGroupBox* convertGroup_;
  QProgressBar* progress_;
  std::thread worker_;
  // A compaction run's outcome, by path: written by the worker only, read
  // and cleared by Finish after the worker is joined.
  QStringList compacted_, notCompacted_;
  bool running_ = false;
  std::atomic<bool> stop_{false};
};

}  // namespace server
