#pragma once
// TCommX: the serial port component. One port, a transmit thread that writes queued buffers,
// a receive thread that reports line events to the owner thread, and reads on the owner thread
// that keep it alive while they wait.
//
// Thread contract: every public member is called on the owner thread (the thread that created
// the component). Events fire on the owner thread, through the OwnerThreadHook, and only while
// the port is open (a notification that meets a closed port is dropped).
//
// - The waits of WriteBuffer (33rd buffer), ReadBuffer and ReadBufferUntil run
//   Hook().ProcessMessages() about every millisecond, so handlers (and, in the window, every
//   window event) may run inside them; one that closes the port makes the wait fail (-1/false).
//   The waits themselves are event-driven: a read returns as soon as its bytes are there.
// - Open and Close keep fixed pauses (100 ms at the end of Open; 100 ms and 200 ms in Close) and
//   nothing is processed during them. Close also joins both worker threads, so a destroyed
//   component leaves no thread behind; a worker blocked in a send to the owner thread is released
//   through Hook().Cancel() (and Hook().Resume() once joined).
// - Line errors never raise: they become OnError events (overrun 2, parity 4, framing 8).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/serial/comm_dcb.h"
#include "core/serial/owner_hook.h"
#include "core/serial/serial_line.h"

namespace tunedeck {

enum TCommParityBits : std::uint8_t { cpbNone, cpbOdd, cpbEven };
enum TCommStopBits : std::uint8_t { csb1, csb1p5, csb2 };
enum TCommFlowCtrls : std::uint8_t {
  cfcRtsCts,
  cfcDtrDsr,
  cfcXonXoff,
  cfcHalfHigh,
  cfcHalfLow,
  cfcNone
};

// Set-up failures; what() is the Japanese message (UTF-8).
class ECommError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TCustomCommX;
using TCommReceiveEvent = std::function<void(TCustomCommX* sender, std::int32_t receive_size)>;
using TCommBreakEvent = std::function<void(TCustomCommX* sender)>;
using TCommErrEvent = std::function<void(TCustomCommX* sender, std::int32_t error_state)>;

// Port number -> device path. Empty optional: no such port. Defaults to the POSIX resolver of
// port_names.h with no settings lookup.
using PortResolver = std::function<std::optional<std::string>(std::int32_t port_no)>;

// The character time in milliseconds: 1000 div (bit_rate div 10) + 1 (2 at 9600, 1 at 115200,
// 34 at 300). Rates under 10 count as 10.
std::int32_t CommCharTime(std::int32_t bit_rate);
// The flags word, XonLim and XoffLim of a flow-control setting (a value outside the enumeration
// counts as cfcNone); both limits are buf_len_receive div 4.
void FillFlowCtrl(TCommDcb& dcb, TCommFlowCtrls flow, std::int32_t buf_len_receive);

class TCommTransThread;
class TCommReceiveThread;

class TCustomCommX {
 public:
  // `hook` may be null: the component then uses a QueueOwnerHook of its own.
  explicit TCustomCommX(std::shared_ptr<OwnerThreadHook> hook = nullptr);
  virtual ~TCustomCommX();
  TCustomCommX(const TCustomCommX&) = delete;
  TCustomCommX& operator=(const TCustomCommX&) = delete;

  void Open();
  void Close();
  bool IsOpen() const;
  // The open port's line has gone away (an unplugged adapter, a far end that closed): reads
  // and writes fail from now on. The port stays open until Close; false while closed.
  bool HungUp() const;

  // With the flow control cfcNone, a write of at most BufLenTrans bytes that finds the transmit
  // queue empty goes out on the calling thread (a non-blocking write, so it never waits; what
  // the line does not take at once is queued as usual). A failed write of that kind is dropped
  // and its line errors reported (OnError), as the transmit thread does. Everything else is
  // queued for the transmit thread, behind whatever is queued already.
  virtual bool WriteBuffer(const void* bytes, std::int32_t count);
  // Reads with the receive time-out rules: bytes already waiting are returned at once (up to
  // `count`); with none waiting, it waits until `count` bytes have come or TimeOutReceive ms
  // have passed and returns what came (possibly 0). -1: port closed (also by a handler during
  // the wait), no receive thread, no buffer, the read failed (a line gone away included), or the
  // input was purged during the wait (a purge ends a read in progress).
  virtual std::int32_t ReadBuffer(void* buffer, std::int32_t count);
  // Reads until `count` bytes have arrived or `deadline` has passed; bytes read (possibly 0),
  // or -1 when the port is closed, closed during the wait, or the read fails. Keeps the owner
  // thread alive while it waits, like ReadBuffer.
  std::int32_t ReadBufferUntil(void* buffer, std::int32_t count,
                               std::chrono::steady_clock::time_point deadline);
  bool SendText(const std::string& text);
  void PurgeTransmit();
  void PurgeReceive();
  std::int32_t ReceivedCount();
  // When a read last took bytes off the line (the clock's epoch before the first). A reader
  // wakes as its bytes arrive, so this is close to the arrival of the last byte read: what a
  // caller needs to tell whether the line has been quiet for a while.
  std::chrono::steady_clock::time_point LastReceived() const;
  // How many times the line has reported overrun, parity or framing errors since the port was
  // made (whichever thread found them). CollectLineErrors first takes what the line holds now,
  // reporting it as OnError does, so an exchange that has just ended sees its own errors.
  std::uint32_t LineErrorCount() const { return FLineErrorCount.load(); }
  std::uint32_t CollectLineErrors();
  void SetRts(bool value);
  void SetDtr(bool value);
  void ApplyTimeouts();
  void ApplyBuffers();

  // Properties. Setters store, and apply at once while the port is open.
  std::int32_t PortNo() const;
  void SetPortNo(std::int32_t value);
  std::int32_t BitRate() const;
  void SetBitRate(std::int32_t value);
  std::int32_t CharSize() const;
  void SetCharSize(std::int32_t value);
  TCommParityBits ParityBit() const;
  void SetParityBit(TCommParityBits value);
  TCommStopBits StopBit() const;
  void SetStopBit(TCommStopBits value);
  TCommFlowCtrls FlowCtrl() const;
  void SetFlowCtrl(TCommFlowCtrls value);
  std::int32_t TimeOutTrans() const;
  void SetTimeOutTrans(std::int32_t value);
  std::int32_t TimeOutReceive() const;
  void SetTimeOutReceive(std::int32_t value);
  char XonChar() const;
  void SetXonChar(char value);
  char XoffChar() const;
  void SetXoffChar(char value);
  std::int32_t BufLenTrans() const;
  void SetBufLenTrans(std::int32_t value);
  std::int32_t BufLenReceive() const;
  void SetBufLenReceive(std::int32_t value);
  std::uint32_t Handle() const;  // all ones while closed

  void SetOnReceive(TCommReceiveEvent handler);
  void SetOnBreak(TCommBreakEvent handler);
  void SetOnError(TCommErrEvent handler);

  // The fixed pauses of Open and Close (and of the worker threads as they end) let the line
  // settle for the window. A short-lived program that has read the echo of its last frame, so
  // nothing of its output is left to drain, turns them off. Default on.
  void SetSettlePauses(bool on);
  // Direct mode (set before Open): no worker threads. Writes go out on the calling thread and
  // reads wait on the line alone, with no message-pump steps; no events fire. For a short-lived
  // program that runs one exchange at a time and handles no events. The half-duplex flow-control
  // settings do not turn RTS in this mode. Default off.
  void SetDirect(bool on);

  // Where port numbers lead; the window installs one that consults its settings file.
  void SetPortResolver(PortResolver resolver);
  OwnerThreadHook& Hook();

  // The line layer used by the next Open (tests put a recording line here). Default: the
  // system's own.
  void SetLineFactory(LineFactory factory);
  // The line settings as last set (read from the port by Open, then changed by the setters).
  const TCommDcb& Dcb() const { return FDcb; }
  // The transmit thread's character time in ms; 0 while no transmit thread runs.
  std::int32_t CharTime() const;

  static constexpr std::int32_t kMaxQueuedBuffers = 32;

 protected:
  void StartThreads();
  void DoReceive();
  void DoBreak();
  void DoError(std::int32_t error_state);

 private:
  friend class TCommTransThread;
  friend class TCommReceiveThread;

  static constexpr std::uint32_t kInvalidHandle = 0xFFFFFFFFu;

  std::int32_t Read(void* buffer, std::int32_t count, bool whole,
                    std::chrono::steady_clock::time_point deadline);
  void ApplyDcb(const char* message);
  void ReportLineErrors();
  void SettlePause(std::chrono::milliseconds ms) const;
  bool WriteDirect(const std::uint8_t* bytes, std::int32_t count);
  // The bytes written on the calling thread when the transmit thread is not needed (possibly
  // 0), or -1 when the write failed.
  std::int32_t WriteOnCaller(const std::uint8_t* bytes, std::int32_t count);
  // Worker side: a blocking send to the owner thread, unless `stop` is set. Close counts the
  // senders, so it can release one blocked in the hook before joining it.
  bool SendToOwner(const std::atomic<bool>& stop, std::function<void()> call);
  // Transmit thread: a buffer of `count` bytes is finished (written, dropped or failed).
  void FinishBuffer(std::int32_t count);

  std::shared_ptr<OwnerThreadHook> FHook;
  PortResolver FPortResolver;
  LineFactory FLineFactory;
  TCommReceiveEvent FOnReceive;
  TCommBreakEvent FOnBreak;
  TCommErrEvent FOnError;
  std::unique_ptr<TCommTransThread> FTransThread;
  std::unique_ptr<TCommReceiveThread> FReceiveThread;
  std::mutex FWriteLock;  // a purge of the output never runs while a write starts
  std::mutex FCountLock;  // FPendingBytes, FQueuedCount
  std::condition_variable FCountChanged;
  std::unique_ptr<SerialLine> FLine;       // from Open until Close has joined the threads
  std::uint32_t FHandle = kInvalidHandle;  // the port counts as open while this is valid

  std::int32_t FPortNo = 1;
  std::int32_t FBitRate = 9600;
  std::int32_t FCharSize = 8;
  TCommParityBits FParityBit = cpbNone;
  TCommStopBits FStopBit = csb1;
  std::atomic<TCommFlowCtrls> FFlowCtrl{cfcRtsCts};  // also read by the transmit thread
  std::int32_t FTimeOutTrans = 3000;
  std::int32_t FTimeOutReceive = 3000;
  char FXonChar = 17;
  char FXoffChar = 19;
  std::int32_t FBufLenTrans = 2048;
  std::int32_t FBufLenReceive = 2048;
  TCommDcb FDcb;

  std::int64_t FPendingBytes = 0;  // under FCountLock
  std::int32_t FQueuedCount = 0;   // under FCountLock
  std::atomic<int> FWorkersSending{0};
  std::atomic<bool> FSettlePauses{true};  // read by the worker threads as they end
  bool FDirect = false;
  // Owner thread: bumped by every Close and by every PurgeReceive, so a read that pumped
  // messages can tell that its port went away or its input was purged under it.
  std::uint32_t FCloseCount = 0;
  std::uint32_t FPurgeCount = 0;
  // Owner thread: the input was found empty (or purged) and nothing has been read since, so a
  // read with time to wait starts with the wait instead of a read that would find nothing.
  bool FInputEmpty = false;
  std::atomic<std::chrono::steady_clock::rep> FLastReceived{0};  // time_since_epoch ticks
  std::atomic<std::uint32_t> FLineErrorCount{0};
  // Counts a report of line errors (the bits kept for OnError) and passes the bits on.
  std::uint32_t NoteLineErrors(std::uint32_t errors);
};

class TCommX : public TCustomCommX {
 public:
  using TCustomCommX::TCustomCommX;
};

}  // namespace tunedeck
