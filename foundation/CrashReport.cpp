/*
 * Records fatal crashes to timestamped log files and hands stored logs back to the program.
 * InstallCrashHandlers fills fixed global buffers, primes backtrace, sets an alternate signal
 * stack, and installs FatalSignal for six signals and Terminate for std::terminate. FatalSignal
 * builds text with TSafeText and raw writes, never allocating. g_crashing lets the first crashing
 * thread write the log and parks every later one. g_terminateReported keeps the abort raised by
 * Terminate from being logged twice. CollectCrashLogs later feeds each log to a consumer in time
 * order and deletes the accepted ones.
 */
#include "foundation/CrashReport.h"

#include <cxxabi.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <typeinfo>
#include <vector>

#include "foundation/TextRoutines.h"
#include "platform/Paths.h"

namespace foundation {

namespace {

namespace fs = std::filesystem;

// Everything the signal handler reads, prepared at install.
constexpr std::size_t kPathRoom = 4096;
// Filled by InstallCrashHandlers; an empty first byte makes OpenCrashLog give -1.
char g_folder[kPathRoom];  // file-system path with a trailing '/'
char g_program[128];
long g_utcOffset = 0;      // seconds east of UTC at install
// 0 until some thread starts a crash report; exchange(1) lets exactly one thread through.
std::atomic<int> g_crashing{0};
std::atomic<bool> g_terminateReported{false};

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS};
constexpr int kMaxFrames = 64;

// ---- async-signal-safe text building ----

struct TSafeText {
  char buf[1024];
  std::size_t len = 0;
  // Copies until the buffer holds 1023 bytes, dropping the rest, and keeps buf NUL-terminated.
  void Add(const char* s) {
    while (*s && len + 1 < sizeof buf) buf[len++] = *s++;
    buf[len] = 0;
  }
  void AddNumber(unsigned long long v, int width = 0, int base = 10) {
    char digits[32];
    int n = 0;
    // Digits come lowest first and are copied back reversed, so AddNumber(7, 2) adds "07" and
    // AddNumber(255, 0, 16) adds "ff".
    do {
      const int d = static_cast<int>(v % base);
      digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
      v /= base;
    } while (v && n < 32);
    while (n < width && n < 32) digits[n++] = '0';
    while (n > 0 && len + 1 < sizeof buf) buf[len++] = digits[--n];
    buf[len] = 0;
  }
};

void WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    // A write interrupted by a signal is retried and a partial write continues; other errors give
    // up silently.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Civil date of a day count since 1970-01-01 (proleptic Gregorian).
void CivilFromDays(long long z, int& y, unsigned& m, unsigned& d) {
  // Counts days from March 1 of year 0, so a leap day ends its year. For z = 0: z 719468, era 4,
  // doe 135080, yoe 369, doy 306, mp 10, giving d 1, m 1, y 1969 + 1: 1970-01-01.
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long yy = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int>(yy + (m <= 2));
}

// "yyyy-mm-dd hh<sep>nn<sep>ss" of now in local time (the offset of install).
void AddLocalTime(TSafeText& t, char sep) {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  // Uses the offset captured at install, so a later change of zone or daylight saving is not
  // followed.
  const long long local = static_cast<long long>(ts.tv_sec) + g_utcOffset;
  long long days = local / 86400;
  long long secs = local % 86400;
  // Before 1970 the remainder is negative: local -1 gives days 0 and secs -1, corrected to day -1
  // at 86399 s, 1969-12-31 23:59:59.
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  int y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  t.AddNumber(static_cast<unsigned>(y), 4);
  t.Add("-");
  t.AddNumber(m, 2);
  t.Add("-");
  t.AddNumber(d, 2);
  t.Add(" ");
  t.AddNumber(static_cast<unsigned long long>(secs / 3600), 2);
  const char s[2] = {sep, 0};
  t.Add(s);
  t.AddNumber(static_cast<unsigned long long>(secs / 60 % 60), 2);
  t.Add(s);
  t.AddNumber(static_cast<unsigned long long>(secs % 60), 2);
}

// Opens a new crash log in the installed folder; -1 when none can be made.
int OpenCrashLog() {
  if (!g_folder[0]) return -1;
  ::mkdir(g_folder, 0700);
  for (int attempt = 1; attempt <= 20; ++attempt) {
    TSafeText path;
    path.Add(g_folder);
    path.Add("log_");
    AddLocalTime(path, '_');
    if (attempt > 1) {
      path.Add("-");
      path.AddNumber(static_cast<unsigned>(attempt));
    }
    path.Add(".log");
    // O_EXCL never overwrites an earlier log; a taken name moves on to "-2" up to "-20", and any
    // other error returns -1.
    const int fd = ::open(path.buf, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

void WriteHeader(int fd) {
  TSafeText t;
  t.Add("Program: ");
  t.Add(g_program);
  t.Add("\r\nTime: ");
  AddLocalTime(t, ':');
  t.Add("\r\nProcess: ");
  t.AddNumber(static_cast<unsigned long long>(::getpid()));
  t.Add("\r\nThread: ");
  t.AddNumber(static_cast<unsigned long long>(::syscall(SYS_gettid)));
  t.Add("\r\n");
  WriteAll(fd, t.buf, t.len);
}

void WriteStack(int fd) {
  static const char kHead[] = "Call stack:\r\n";
  WriteAll(fd, kHead, sizeof kHead - 1);
  void* frames[kMaxFrames];
  // backtrace_symbols_fd writes the frames straight to the descriptor, one per line, without
  // building a string array in memory.
  const int n = ::backtrace(frames, kMaxFrames);
  ::backtrace_symbols_fd(frames, n, fd);
}

const char* SignalName(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV (invalid memory access)";
    case SIGBUS: return "SIGBUS (bus error)";
    case SIGFPE: return "SIGFPE (arithmetic error)";
    case SIGILL: return "SIGILL (illegal instruction)";
    case SIGABRT: return "SIGABRT (abort)";
    case SIGSYS: return "SIGSYS (bad system call)";
    default: return "fatal signal";
  }
}

void FatalSignal(int sig, siginfo_t* info, void*) {
  // Terminate has already logged this abort; only the default action remains.
  if (sig == SIGABRT && g_terminateReported.load()) {
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    return;
  }
  if (g_crashing.exchange(1) != 0) {
    // Another thread writes the log and ends the process.
    for (;;) ::pause();
  }
  const int fd = OpenCrashLog();
  if (fd >= 0) {
    WriteHeader(fd);
    TSafeText t;
    t.Add("Signal: ");
    t.AddNumber(static_cast<unsigned>(sig));
    t.Add(" ");
    t.Add(SignalName(sig));
    // A signal sent by kill carries no faulting address.
    if (info && info->si_code > 0 && sig != SIGABRT) {
      t.Add("\r\nAddress: 0x");
      t.AddNumber(reinterpret_cast<unsigned long long>(info->si_addr), 0, 16);
    }
    t.Add("\r\n");
    WriteAll(fd, t.buf, t.len);
    WriteStack(fd);
    ::close(fd);
  }
  // The default action ends the process once this handler returns.
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

std::string ExceptionTypeName(const std::type_info* type) {
  // On a failed demangle the raw mangled name is kept; free on a null result does nothing.
  if (!type) return "unknown";
  int status = 0;
  char* name = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
  std::string out = status == 0 && name ? name : type->name();
  std::free(name);
  return out;
}

void Terminate() {
  std::string type = "no exception";
  std::string message;
  // Rethrowing is the only way to reach what(); other thrown types leave the message empty.
  if (std::exception_ptr e = std::current_exception()) {
    type = ExceptionTypeName(abi::__cxa_current_exception_type());
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      message = x.what();
    } catch (...) {
    }
  }
  // Shares g_crashing with FatalSignal, so a terminate racing a signal on another thread yields
  // one log.
  if (g_crashing.exchange(1) == 0) {
    const int fd = OpenCrashLog();
    if (fd >= 0) {
      WriteHeader(fd);
      const std::string text = "Unhandled exception: " + type + "\r\nMessage: " + message + "\r\n";
      WriteAll(fd, text.data(), text.size());
      WriteStack(fd);
      ::close(fd);
    }
  } else {
    for (;;) ::pause();
  }
  // Set before abort so FatalSignal lets the resulting SIGABRT go straight to its default action.
  g_terminateReported = true;
  std::abort();
}

void CopyInto(char* target, std::size_t room, const std::string& text) {
  const std::size_t n = std::min(text.size(), room - 1);
  std::memcpy(target, text.data(), n);
  target[n] = 0;
}

std::string LocalStamp(const std::tm& t, char sep) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d%c%02d%c%02d", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, sep, t.tm_min, sep, t.tm_sec);
  return buf;
}

std::tm LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return local;
}

}  // namespace

AnsiString CrashLogFileName(const std::tm& local) {
  // Uses ':' between time fields, unlike the '_' of signal-handler names; CollectCrashLogs accepts
  // any name starting with log_ and ending with .log.
  return MakeValidFileName("log_" + LocalStamp(local, ':') + ".log");
}

std::string ExceptionReportText(const AnsiString& program, const AnsiString& exceptionType,
                                const AnsiString& message) {
  // Same layout as the signal log, with Exception and Message lines instead of Signal.
  std::string text = "Program: " + program + "\r\nTime: " + LocalStamp(LocalNow(), ':') +
                     "\r\nProcess: " + std::to_string(::getpid()) +
                     "\r\nThread: " + std::to_string(::syscall(SYS_gettid)) +
                     "\r\nException: " + exceptionType + "\r\nMessage: " + message +
                     "\r\nCall stack:\r\n";
  void* frames[kMaxFrames];
  const int n = ::backtrace(frames, kMaxFrames);
  if (char** symbols = ::backtrace_symbols(frames, n)) {
    for (int i = 0; i < n; ++i) text += std::string(symbols[i]) + "\r\n";
    std::free(symbols);
  }
  return text;
}

AnsiString WriteCrashLog(const AnsiString& folder, const std::string& text) {
  const AnsiString dir = platform::IncludeTrailingPathDelimiter(folder);
  if (!platform::ForceDirectories(dir)) return AnsiString();
  const AnsiString name = CrashLogFileName(LocalNow());
  // The last four bytes are dropped as ".log" to form retry names stem-2.log through stem-100.log.
  const AnsiString stem = name.substr(0, name.size() - 4);
  for (int attempt = 1; attempt <= 100; ++attempt) {
    const AnsiString path =
        dir + (attempt == 1 ? name : stem + "-" + std::to_string(attempt) + ".log");
    const int fd = ::open(platform::ToSysPath(path).c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return AnsiString();
    }
    WriteAll(fd, text.data(), text.size());
    const bool ok = ::close(fd) == 0;
    return ok ? path : AnsiString();
  }
  return AnsiString();
}

void InstallCrashHandlers(const AnsiString& folder, const AnsiString& program) {
  const AnsiString dir = platform::IncludeTrailingPathDelimiter(folder);
  platform::ForceDirectories(dir);
  CopyInto(g_folder, sizeof g_folder, platform::ToSysPath(dir));
  CopyInto(g_program, sizeof g_program, program);
  // The handler cannot call localtime, so this offset stays fixed from here on.
  g_utcOffset = LocalNow().tm_gmtoff;
  // The first backtrace loads the unwinder; afterwards it is safe in a handler.
  void* frames[2];
  ::backtrace(frames, 2);

  // Static so the stack outlives this call; a stack-overflow SIGSEGV then runs the handler here.
  // sigaltstack applies to the calling thread.
  static std::vector<char> altStack(std::max<std::size_t>(SIGSTKSZ, 64 * 1024));
  stack_t ss{};
  ss.ss_sp = altStack.data();
  ss.ss_size = altStack.size();
  ::sigaltstack(&ss, nullptr);

  struct sigaction sa {};
  sa.sa_sigaction = FatalSignal;
  // Without SA_NODEFER the signal stays blocked in the handler, so its final raise is delivered
  // after it returns.
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : kFatalSignals) ::sigaction(sig, &sa, nullptr);
  std::set_terminate(Terminate);
}

int CollectCrashLogs(const AnsiString& folder,
                     const std::function<bool(const AnsiString&, const std::string&)>& consume) {
  std::vector<fs::path> logs;
  std::error_code ec;
  const fs::path dir(platform::ToSysPath(platform::IncludeTrailingPathDelimiter(folder)));
  // A listing error ends the scan with the logs found so far; an absent folder gives 0.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (it->is_regular_file(ec) && name.rfind("log_", 0) == 0 && name.size() > 8 &&
        name.compare(name.size() - 4, 4, ".log") == 0)
      logs.push_back(it->path());
  }
  // The names hold the time: their order is the order of the crashes.
  std::sort(logs.begin(), logs.end());
  int consumed = 0;
  for (const fs::path& p : logs) {
    std::ifstream f(p, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(f)), {});
    // Only logs the consumer accepts with true are deleted and counted, even if removal fails.
    if (consume(platform::FromSysPath(p.string()), text)) {
      fs::remove(p, ec);
      ++consumed;
    }
  }
  return consumed;
}

}  // namespace foundation
