#pragma once
// The in-process stand-in for window messages: receivers register a handler
// and get a handle; PostMessage queues a message to the receiver's thread and
// returns at once; SendMessage runs the handler on the receiver's thread and
// waits for its answer; SendCopyData is WM_COPYDATA: a numeric code and bytes
// that the call copies. Nothing outside the process can reach the bus.
//
// A receiver's thread is the thread that registered it, unless it gives an
// executor (the GUI registers one that queues onto its event loop). Messages
// for receivers without an executor wait in their thread's queue until that
// thread calls DispatchPending or WaitAndDispatch. While a thread waits in
// SendMessage it dispatches messages sent to its own receivers, so two
// threads that send to each other do not lock up.
//
// All functions may be called from any thread. An executor must run every
// task it is given, late if need be, and a thread must unregister its
// receivers before it ends (a send to them would wait for ever). A message
// for a handle that is gone (or goes before the message is handled) is
// dropped; SendMessage then answers 0, at once when the handle goes while
// the sender waits.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "platform/UiHooks.h"

namespace platform {

using UINT = unsigned;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

constexpr UINT WM_COPYDATA = 0x004A;
constexpr UINT WM_USER = 0x0400;

struct TMessage {
  UINT Msg = 0;
  WPARAM WParam = 0;
  LPARAM LParam = 0;
  // For WM_COPYDATA: the sender's handle, the numeric code and the bytes.
  HWND Sender = 0;
  std::uint32_t CopyDataCode = 0;
  std::string CopyData;
};

using MessageHandler = std::function<LRESULT(const TMessage&)>;
using MessageExecutor = std::function<void(std::function<void()> task)>;

// receiverThread names the thread the executor runs tasks on (used to call
// the handler directly when that thread sends to itself).
HWND RegisterReceiver(MessageHandler handler, MessageExecutor executor = {},
                      std::thread::id receiverThread = std::this_thread::get_id());
// After it returns no handler call for the handle starts; one already running
// on another thread may still be finishing.
void UnregisterReceiver(HWND handle);
bool IsReceiver(HWND handle);

// False when the handle is not registered.
bool PostMessage(HWND handle, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT SendMessage(HWND handle, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT SendCopyData(HWND handle, HWND sender, std::uint32_t code, const void* data,
                     std::size_t size);

// Runs the messages queued for receivers of the calling thread; answers how many ran.
std::size_t DispatchPending();
// Waits up to timeoutMs for a message for the calling thread, then runs what
// is queued; answers how many ran.
std::size_t WaitAndDispatch(std::uint32_t timeoutMs);

}  // namespace platform
