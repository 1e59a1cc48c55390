#pragma once
// The heartbeat (6.106): every 150 s a tick sends "MY HEART" with the user
// name to the heartbeat port of the session's server, on a thread of its
// own with a link of its own. A reply "WILL GO ON" with RETURNVALUE > 0
// hands the decoded MESSAGE (when not empty) to OnMessage; a failed beat
// hands the status text "无法与服务器通信！网络可能有问题或者服务器关闭。" to
// OnStatus, a good one an empty status text. The window marshals both to
// its own thread and shows the message in a non-modal pop-up.
//
// User name and address are set from the GUI thread (SetTarget) and read by
// the ticks under a lock; the closing flag is atomic. Once Closing is set no
// tick sends and no reply is handed on.
//
// Links in server messages open only for http, https and mailto
// (IsOpenableLink).
//
// Thread-safety: as stated per member; Start/Stop from the owner's thread.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "client/core/ServerLink.h"
#include "foundation/TimeThread.h"

namespace client {

class THeartbeat {
 public:
  explicit THeartbeat(IServerLink& link);
  ~THeartbeat();
  THeartbeat(const THeartbeat&) = delete;
  THeartbeat& operator=(const THeartbeat&) = delete;

  // Any thread.
  void SetTarget(const AnsiString& userName, const AnsiString& address);
  void SetClosing() { closing_.store(true); }
  bool Closing() const { return closing_.load(); }

  // Called on the tick's thread; set them before Start.
  std::function<void(const AnsiString& status)> OnStatus;
  std::function<void(const AnsiString& message)> OnMessage;

  // One beat now, on the calling thread; answers whether it was accepted.
  bool Beat();
  // The reply rule: the message to show ("" for none).
  static AnsiString MessageOf(const TServerReply& reply);

  // The timer: interval 150000 ms by default, each tick on its own thread.
  void Start(unsigned intervalMs = 150000);
  void Stop();

 private:
  IServerLink& link_;
  mutable std::mutex mutex_;
  AnsiString userName_, address_;
  std::atomic<bool> closing_{false};
  std::unique_ptr<foundation::TTimeThread> timer_;
};

// True for http:, https: and mailto: links (any case, after blanks).
bool IsOpenableLink(const AnsiString& url);

// A mailto: link as it may be handed to the mail program: of its header
// fields only subject, body, cc and bcc stay (names compared after
// percent-decoding, any case); attach= and the like, which some mail
// programs act on, are dropped, and so is a fragment, and the address ends
// before an encoded '?', '&' or '#'. Any other link comes back unchanged.
// Bytes are compared as ASCII, so UTF-8 and code page 936 texts both pass.
std::string SafeMailtoLink(const std::string& url);

}  // namespace client
