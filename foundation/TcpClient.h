#pragma once
// A blocking TCP client for one exchange of frames at a time, with a connect
// time-out and a time-out on every wait for bytes. A frame is a 4-byte signed
// big-endian length and that many bytes.
//
// The work events report progress while a frame moves (begin with the total,
// then the count so far after each chunk, then end); they run on the
// caller's thread, between chunks, and may process window messages.
//
// Failures raise platform::Exception (ETcpTimeout for a time-out) and leave
// the client disconnected. Not thread-safe: one thread uses a client at a
// time; only Abort may be called from another thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Exception.h"
#include "platform/Streams.h"

namespace foundation {

class ETcpTimeout : public platform::Exception {
 public:
  using Exception::Exception;
};
// Bytes still moved, but slower than MinRate over a whole RateWindow.
class ETcpTooSlow : public ETcpTimeout {
 public:
  using ETcpTimeout::ETcpTimeout;
};
// The peer closed the connection (or it broke) before the frame was whole.
class ETcpClosed : public platform::Exception {
 public:
  using Exception::Exception;
};
// A frame whose length field lies outside what the reader accepts.
class ETcpFrameRefused : public platform::Exception {
 public:
  using Exception::Exception;
};
// Abort ended the wait: the caller gave up, nothing failed.
class ETcpCancelled : public platform::Exception {
 public:
  using Exception::Exception;
};

enum TWorkMode { wmRead, wmWrite };

class TTcpClient {
 public:
  using TWorkBeginEvent = std::function<void(TWorkMode mode, std::int64_t countMax)>;
  using TWorkEvent = std::function<void(TWorkMode mode, std::int64_t count)>;
  using TWorkEndEvent = std::function<void(TWorkMode mode)>;

  TTcpClient();
  ~TTcpClient();
  TTcpClient(const TTcpClient&) = delete;
  TTcpClient& operator=(const TTcpClient&) = delete;

  // Answers the addresses of a host name as numeric texts (none, or an
  // exception, when it has none). Empty: the system's resolver.
  using THostLookup = std::function<std::vector<std::string>(const std::string& host)>;

  // Bounds the whole of Connect, the look-up of a host name included: a
  // look-up runs on a helper thread of its own (with its own copies of the
  // name and of HostLookup), which is left to finish by itself when the time
  // is up. Numeric addresses are not looked up.
  std::int32_t ConnectTimeout = 6000;  // ms
  THostLookup HostLookup;
  std::int32_t ReadTimeout = 120000;  // ms without progress before a wait gives up
  // Once a frame's first byte arrived (its length field included), each
  // RateWindow (ms) must carry at least MinRate bytes per second on average,
  // or the transfer gives up (ETcpTooSlow) at the end of that window, even
  // while the peer sends nothing: a peer trickling or holding back bytes
  // cannot hold the caller for long, while a large frame at any usable rate
  // is never cut. 0: no such rule.
  std::int64_t MinRate = 0;
  std::int32_t RateWindow = 60000;
  TWorkBeginEvent OnWorkBegin;
  TWorkEvent OnWork;
  TWorkEndEvent OnWorkEnd;

  // Ends the wait running now (connecting, sending or reading) and every
  // later one of this client with ETcpCancelled, the client disconnected.
  // Safe from any thread while another one uses the client: it sets an
  // atomic flag and wakes the wait through the I/O context's own queue,
  // which is thread-safe; nothing else is shared.
  void Abort();

  // Disconnects first when connected.
  void Connect(const platform::AnsiString& host, int port);
  void Disconnect();
  bool Connected() const;

  void WriteFrame(const char* data, std::int64_t size);
  // Reads one frame into s (replacing its bytes); a length below 0 or above
  // maxSize is refused before anything is allocated.
  void ReadFrame(platform::TMemoryStream& s, std::int64_t maxSize);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace foundation
