/*
 * Catches any exception that escapes an event's delivery, names its type, and hands type and
 * message to the application's OnException handler. notify wraps QApplication::notify in
 * DeliverGuarded, and HandleException keeps a handler that throws, or that triggers a nested
 * exception, from reporting twice.
 */
#include "widgets/GuardedApplication.h"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <typeinfo>

namespace widgets {

namespace {

std::string CurrentExceptionType() {
  // Read inside a catch block; null when no exception is active.
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (!type) return "unknown";
  int status = 0;
  // __cxa_demangle allocates with malloc, so the name is freed with free; on failure the mangled
  // name is used.
  char* name = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
  std::string out = status == 0 && name ? name : type->name();
  std::free(name);
  return out;
}

}  // namespace

bool DeliverGuarded(const std::function<bool()>& deliver, const TExceptionHandler& handler) {
  try {
    return deliver();
  } catch (const std::exception& e) {
    if (handler) handler(CurrentExceptionType(), e.what());
  } catch (...) {
    if (handler) handler(CurrentExceptionType(), std::string());
  }
  // Reached only after an exception, which then counts as handled.
  return true;
}

TGuardedApplication::TGuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TGuardedApplication::notify(QObject* receiver, QEvent* event) {
  return DeliverGuarded([&] { return QApplication::notify(receiver, event); },
                        [this](const std::string& type, const std::string& message) {
                          HandleException(type, message);
                        });
}

void TGuardedApplication::HandleException(const std::string& type, const std::string& message) {
  // reporting_ stays set while OnException runs, so a nested exception is not reported again.
  if (reporting_ || !OnException) return;
  reporting_ = true;
  try {
    OnException(type, message);
  } catch (...) {
  }
  reporting_ = false;
}

}  // namespace widgets
