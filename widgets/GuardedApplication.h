#pragma once
// TGuardedApplication: the programs' application object, which catches an
// exception that an event handler lets escape, instead of letting it
// unwind through the event loop (Qt does not allow that: it would end the
// program). The event counts as handled and the program goes on; the
// exception is handed to OnException, which writes its report and tells
// the user. An exception raised while OnException runs is swallowed without
// a second report.
//
// GUI thread only (notify runs there for widgets).

#include <QApplication>
#include <functional>
#include <string>

namespace widgets {

using TExceptionHandler = std::function<void(const std::string& type, const std::string& message)>;

// Runs deliver; an exception it lets escape goes to handler (type name and
// what(), "" for an exception that is no std::exception) and counts as
// handled (true). The rule of TGuardedApplication::notify.
bool DeliverGuarded(const std::function<bool()>& deliver, const TExceptionHandler& handler);

class TGuardedApplication : public QApplication {
 public:
  TGuardedApplication(int& argc, char** argv);

  // type: the exception's type name; message: what() ("" for an exception
  // that is no std::exception).
  TExceptionHandler OnException;

  bool notify(QObject* receiver, QEvent* event) override;

 private:
  void HandleException(const std::string& type, const std::string& message);
  bool reporting_ = false;
};

}  // namespace widgets
