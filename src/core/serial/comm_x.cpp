#include "core/serial/comm_x.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <thread>
#include <utility>

#include "core/serial/comm_threads.h"
#include "core/serial/port_names.h"

namespace tunedeck {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kAlreadyOpen[] = "ポートは、すでにオープンされています";
constexpr char kCannotOpen[] = "ポートをオープンできませんでした";
constexpr char kNoTransThread[] = "送信用スレッドを生成できませんでした";
constexpr char kNoReceiveThread[] = "受信用スレッドを生成できませんでした";
constexpr char kBitRateFailed[] = "通信速度の設定でエラーが発生しました";
constexpr char kCharSizeFailed[] = "通信ビット数の設定でエラーが発生しました";
constexpr char kParityFailed[] = "通信パリティチェックの設定でエラーが発生しました";
constexpr char kStopBitFailed[] = "通信ストップビット数の設定でエラーが発生しました";
constexpr char kFlowCtrlFailed[] = "通信フロー制御の設定で失敗しました";
constexpr char kTimeoutsFailed[] = "通信タイムアウト時間の設定で失敗しました";
constexpr char kXonFailed[] = "Ｘｏｎ文字の設定でエラーが発生しました";
constexpr char kXoffFailed[] = "Ｘｏｆｆ文字の設定でエラーが発生しました";
constexpr char kBuffersFailed[] = "通信用ポートのバッファを準備できませんでした";

// The line errors the component reports: overrun, parity, framing.
constexpr std::uint32_t kReportedErrors = kErrOverrun | kErrParity | kErrFrame;

void Pause(std::chrono::milliseconds ms) {
  std::this_thread::sleep_for(ms);
}

}  // namespace

std::int32_t CommCharTime(std::int32_t bit_rate) {
  return 1000 / std::max<std::int32_t>(1, bit_rate / 10) + 1;
}

void FillFlowCtrl(TCommDcb& dcb, TCommFlowCtrls flow, std::int32_t buf_len_receive) {
  using namespace dcb;
  const std::uint32_t dtr_enable = kDtrEnable << kDtrControlShift;
  const std::uint32_t rts_enable = kRtsEnable << kRtsControlShift;
  std::uint32_t flags = kBinary | kParity;
  switch (flow) {
    case cfcRtsCts:
      flags |= kOutxCtsFlow | dtr_enable | (kRtsHandshake << kRtsControlShift);
      break;
    case cfcDtrDsr:
      flags |= kOutxDsrFlow | (kDtrHandshake << kDtrControlShift) | rts_enable;
      break;
    case cfcXonXoff:
      flags |= dtr_enable | kOutX | kInX | rts_enable;
      break;
    case cfcHalfHigh:
      flags |= dtr_enable | (kRtsDisable << kRtsControlShift);
      break;
    default:
      flags |= dtr_enable | rts_enable;
      break;  // cfcHalfLow, cfcNone
  }
  dcb.Flags = flags;
  const auto limit = static_cast<std::uint16_t>(buf_len_receive / 4);
  dcb.XonLim = limit;
  dcb.XoffLim = limit;
}

// --- TCommTransThread ---

TCommTransThread::TCommTransThread(TCustomCommX& comm, SerialLine& line)
    : FComm(comm), FLine(line) {
  if (FWaker.NativeHandle() < 0)
    throw std::runtime_error("no wake signal");
}

TCommTransThread::~TCommTransThread() {
  Stop();
  Join();
}

void TCommTransThread::Start() {
  FThread = std::thread([this] { Execute(); });
}

bool TCommTransThread::Post(std::unique_ptr<std::uint8_t[]> block, std::int32_t count) {
  try {
    std::lock_guard lock(FQueueLock);
    if (FClosed)
      return false;
    FQueue.push_back(Message{std::move(block), count});
  } catch (const std::bad_alloc&) {
    return false;
  }
  FWaker.Signal();
  return true;
}

void TCommTransThread::Stop() {
  FStop = true;
  FWaker.Signal();
}

void TCommTransThread::Join() {
  if (FThread.joinable())
    FThread.join();
}

void TCommTransThread::DropQueued() {
  std::deque<Message> dropped;
  {
    std::lock_guard lock(FQueueLock);
    dropped.swap(FQueue);
  }
  for (auto& message : dropped)
    FComm.FinishBuffer(message.count);
}

void TCommTransThread::Execute() {
  while (!FStop) {
    bool burst = false;
    // Wait for a buffer (or the stop request).
    for (;;) {
      {
        std::lock_guard lock(FQueueLock);
        if (!FQueue.empty() || FStop)
          break;
      }
      FWaker.Wait();
      FWaker.Drain();
    }
    // Take the buffers until none is left; those that come meanwhile join the same burst.
    for (;;) {
      Message message;
      {
        std::lock_guard lock(FQueueLock);
        if (FQueue.empty())
          break;
        message = std::move(FQueue.front());
        FQueue.pop_front();
      }
      if (!Halted()) {
        if (!burst) {
          burst = true;
          BeginTransmit();
        }
        WriteBlock(message.block.get(), message.count);
      }
      message.block.reset();
      FComm.FinishBuffer(message.count);
    }
    if (burst)
      EndTransmit();
    if (const std::uint32_t errors = std::exchange(FPendingErrors, 0)) {
      TCustomCommX* comm = &FComm;
      FComm.SendToOwner(FStop, [comm, errors] { comm->DoError(std::int32_t(errors)); });
    }
  }
  // Buffers handed over after the last look are released too.
  std::deque<Message> rest;
  {
    std::lock_guard lock(FQueueLock);
    FClosed = true;
    rest.swap(FQueue);
  }
  for (auto& message : rest)
    FComm.FinishBuffer(message.count);
  FComm.SettlePause(100ms);
}

void TCommTransThread::BeginTransmit() {
  const TCommFlowCtrls flow = FComm.FFlowCtrl;
  if (flow != cfcHalfHigh && flow != cfcHalfLow)
    return;
  Pause(50ms);
  FLine.SetModemLine(ModemLine::kRts, flow == cfcHalfHigh);
  Pause(std::chrono::milliseconds(FCharTime.load()));
}

void TCommTransThread::EndTransmit() {
  const TCommFlowCtrls flow = FComm.FFlowCtrl;
  if (flow != cfcHalfHigh && flow != cfcHalfLow)
    return;
  // A finished write has reached the kernel's queue, not the wire: let it go out before the
  // line is turned round (unless the output is being discarded anyway).
  if (!Halted())
    FLine.Drain();
  Pause(std::chrono::milliseconds(FCharTime.load()));
  FLine.SetModemLine(ModemLine::kRts, flow != cfcHalfHigh);
}

void TCommTransThread::NoteLineErrors() {
  FPendingErrors |= FComm.NoteLineErrors(FLine.ClearErrors().errors & kReportedErrors);
}

void TCommTransThread::WriteBlock(const std::uint8_t* bytes, std::int32_t count) {
  while (!Halted()) {
    std::int32_t written;
    {
      std::lock_guard lock(FComm.FWriteLock);
      written = FLine.Write(bytes, count);
    }
    if (written == count)
      return;           // done at once
    if (written < 0) {  // failed at once: the buffer is dropped
      NoteLineErrors();
      return;
    }
    // Pending: the write completes when every byte went out or at the write time-out (both
    // count as success); a purge or the stop request aborts it, which counts as a failure.
    const std::uint32_t limit = FLine.Timeouts().write_ms;
    const auto deadline =
        limit ? Clock::now() + std::chrono::milliseconds(limit) : Clock::time_point::max();
    bool failed = false;
    while (written < count) {
      if (Halted()) {
        failed = true;
        break;
      }
      const unsigned seen = FLine.Wait(kWaitWritable, &FWaker, deadline);
      if (seen & kWaitWoken)
        FWaker.Drain();
      if (seen & kWaitTimedOut)
        break;
      if (seen & kWaitFailed) {
        failed = true;
        break;
      }
      if (!(seen & (kWaitWritable | kWaitHangUp)))
        continue;
      std::int32_t more;
      {
        std::lock_guard lock(FComm.FWriteLock);
        more = FLine.Write(bytes + written, count - written);
      }
      if (more < 0) {
        failed = true;
        break;
      }
      written += more;
    }
    if (!failed)
      return;
    NoteLineErrors();
    if (written >= count)
      return;
    bytes += written;  // the rest is written again, unless halted
    count -= written;
  }
}

// --- TCommReceiveThread ---

TCommReceiveThread::TCommReceiveThread(TCustomCommX& comm, SerialLine& line)
    : FComm(comm), FLine(line) {
  if (FEvent.NativeHandle() < 0)
    throw std::runtime_error("no wake signal");
}

TCommReceiveThread::~TCommReceiveThread() {
  Stop();
  Join();
}

void TCommReceiveThread::Start() {
  FThread = std::thread([this] { Execute(); });
}

void TCommReceiveThread::Stop() {
  FStop = true;
  FEvent.Signal();
}

void TCommReceiveThread::Join() {
  if (FThread.joinable())
    FThread.join();
}

void TCommReceiveThread::Execute() {
  TCustomCommX* comm = &FComm;
  while (!FStop) {
    const unsigned seen = FLine.WaitEvent(FEvent);
    if (FStop)
      break;
    if (seen & kWaitWoken)
      FEvent.Drain();
    if (seen & kWaitFailed) {  // nothing left to watch but the stop request
      FEvent.Wait();
      continue;
    }
    if (const std::uint32_t errors =
            FComm.NoteLineErrors(FLine.ClearErrors().errors & kReportedErrors)) {
      FComm.SendToOwner(FStop, [comm, errors] { comm->DoError(std::int32_t(errors)); });
    }
    if (seen & kWaitBreak)
      FComm.SendToOwner(FStop, [comm] { comm->DoBreak(); });
    if (seen & kWaitReadable)
      FComm.SendToOwner(FStop, [comm] { comm->DoReceive(); });
  }
  FComm.SettlePause(100ms);
}

// --- TCustomCommX ---

TCustomCommX::TCustomCommX(std::shared_ptr<OwnerThreadHook> hook)
    : FHook(hook ? std::move(hook) : std::make_shared<QueueOwnerHook>()),
      FPortResolver(MakePortResolver()) {}

TCustomCommX::~TCustomCommX() {
  Close();
}

bool TCustomCommX::IsOpen() const {
  return FHandle != kInvalidHandle;
}

bool TCustomCommX::HungUp() const {
  return IsOpen() && FLine && FLine->HungUp();
}

std::uint32_t TCustomCommX::Handle() const {
  return FHandle;
}

OwnerThreadHook& TCustomCommX::Hook() {
  return *FHook;
}

void TCustomCommX::SetPortResolver(PortResolver resolver) {
  FPortResolver = std::move(resolver);
}

void TCustomCommX::SetLineFactory(LineFactory factory) {
  FLineFactory = std::move(factory);
}

std::int32_t TCustomCommX::CharTime() const {
  return FTransThread ? FTransThread->FCharTime.load() : 0;
}

void TCustomCommX::SetOnReceive(TCommReceiveEvent handler) {
  FOnReceive = std::move(handler);
}
void TCustomCommX::SetOnBreak(TCommBreakEvent handler) {
  FOnBreak = std::move(handler);
}
void TCustomCommX::SetOnError(TCommErrEvent handler) {
  FOnError = std::move(handler);
}

void TCustomCommX::Open() {
  if (IsOpen())
    throw ECommError(kAlreadyOpen);
  const std::optional<std::string> path = FPortResolver ? FPortResolver(FPortNo) : std::nullopt;
  if (!path)
    throw ECommError(kCannotOpen);
  std::unique_ptr<SerialLine> line = FLineFactory ? FLineFactory() : CreateSystemLine();
  if (!line || !line->Open(*path))
    throw ECommError(kCannotOpen);
  FLine = std::move(line);
  FHandle = FLine->NativeHandle();
  try {
    {
      std::lock_guard lock(FCountLock);
      FPendingBytes = 0;
      FQueuedCount = 0;
    }
    ApplyBuffers();
    FLine->Purge(kPurgeOutput);
    FLine->Purge(kPurgeInput);
    (void)FLine->GetSettings(FDcb);
    // Each through its setter, so each is applied (and fails) on its own.
    SetBitRate(FBitRate);
    SetCharSize(FCharSize);
    SetParityBit(FParityBit);
    SetStopBit(FStopBit);
    SetFlowCtrl(FlowCtrl());
    ApplyTimeouts();
    SetXonChar(FXonChar);
    SetXoffChar(FXoffChar);
    if (!FDirect)
      StartThreads();
  } catch (...) {
    Close();
    throw;
  }
}

void TCustomCommX::StartThreads() {
  FTransThread.reset();
  FReceiveThread.reset();
  try {
    auto thread = std::make_unique<TCommTransThread>(*this, *FLine);
    thread->FCharTime = CommCharTime(FBitRate);
    thread->Start();
    FTransThread = std::move(thread);
  } catch (...) {
    throw ECommError(kNoTransThread);
  }
  try {
    auto thread = std::make_unique<TCommReceiveThread>(*this, *FLine);
    thread->Start();
    FReceiveThread = std::move(thread);
  } catch (...) {
    throw ECommError(kNoReceiveThread);
  }
  SettlePause(100ms);
}

void TCustomCommX::Close() {
  if (!IsOpen())
    return;
  SetDtr(false);
  SetRts(false);
  PurgeTransmit();
  PurgeReceive();
  SettlePause(100ms);
  std::unique_ptr<TCommTransThread> trans = std::move(FTransThread);
  std::unique_ptr<TCommReceiveThread> receive = std::move(FReceiveThread);
  if (trans)
    trans->Stop();
  if (receive)
    receive->Stop();
  // A worker blocked in a send to this thread, which handles no messages here, would never see
  // its stop request: release it now, so that it ends within the pause below. Its notification
  // would be dropped anyway, since the port is closed. Sends stay refused until the join.
  const bool release = FWorkersSending.load() > 0;
  if (release)
    FHook->Cancel();
  FHandle = kInvalidHandle;
  ++FCloseCount;
  FInputEmpty = false;
  SettlePause(200ms);
  if (trans)
    trans->Join();
  if (receive)
    receive->Join();
  if (release)
    FHook->Resume();
  trans.reset();
  receive.reset();
  FLine->Close();
  FLine.reset();
}

void TCustomCommX::SetSettlePauses(bool on) {
  FSettlePauses = on;
}

void TCustomCommX::SetDirect(bool on) {
  FDirect = on;
}

bool TCustomCommX::WriteDirect(const std::uint8_t* bytes, std::int32_t count) {
  const std::uint32_t limit = FLine->Timeouts().write_ms;
  const auto deadline =
      limit ? Clock::now() + std::chrono::milliseconds(limit) : Clock::time_point::max();
  std::int32_t written = 0;
  while (written < count) {
    const std::int32_t n = FLine->Write(bytes + written, count - written);
    if (n < 0) {
      ReportLineErrors();
      return false;
    }
    written += n;
    if (written == count)
      break;
    const unsigned seen = FLine->Wait(kWaitWritable, nullptr, deadline);
    if (seen & kWaitFailed) {
      ReportLineErrors();
      return false;
    }
    // As with the transmit thread, a write that runs into its time-out counts as done.
    if (seen & kWaitTimedOut)
      break;
  }
  return true;
}

void TCustomCommX::SettlePause(std::chrono::milliseconds ms) const {
  if (FSettlePauses)
    Pause(ms);
}

bool TCustomCommX::SendToOwner(const std::atomic<bool>& stop, std::function<void()> call) {
  // Counted before the stop flag is read; Close sets the flag before it reads the count. So
  // either this send is skipped, or Close sees it.
  ++FWorkersSending;
  const bool sent = !stop && FHook->SendAndWait(std::move(call));
  --FWorkersSending;
  return sent;
}

void TCustomCommX::FinishBuffer(std::int32_t count) {
  {
    std::lock_guard lock(FCountLock);
    FPendingBytes -= count;
    if (FPendingBytes <= 0)
      FPendingBytes = 0;
    if (FQueuedCount > 0)
      --FQueuedCount;
  }
  FCountChanged.notify_all();
}

bool TCustomCommX::WriteBuffer(const void* bytes, std::int32_t count) {
  if (count <= 0)
    return true;
  if (!bytes)
    return false;
  if (FDirect)
    return IsOpen() && WriteDirect(static_cast<const std::uint8_t*>(bytes), count);
  const auto* next = static_cast<const std::uint8_t*>(bytes);
  std::int32_t remaining = count;
  const std::int32_t written = WriteOnCaller(next, count);
  if (written < 0)
    return true;  // dropped after its errors were reported, as by the transmit thread
  next += written;
  remaining -= written;
  while (remaining > 0) {
    if (!IsOpen() || !FTransThread)
      return false;  // what was queued stays queued
    {
      std::unique_lock lock(FCountLock);
      if (FQueuedCount >= kMaxQueuedBuffers) {
        lock.unlock();
        FHook->ProcessMessages();
        // A 1 ms step, cut short when the transmit thread finishes a buffer.
        lock.lock();
        FCountChanged.wait_for(lock, 1ms, [&] { return FQueuedCount < kMaxQueuedBuffers; });
        continue;
      }
    }
    const std::int32_t chunk = std::min(remaining, std::max<std::int32_t>(1, FBufLenTrans));
    std::unique_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[chunk]);
    if (block) {  // without memory this chunk is skipped
      std::memcpy(block.get(), next, static_cast<std::size_t>(chunk));
      {
        std::lock_guard lock(FCountLock);
        FPendingBytes += chunk;
        ++FQueuedCount;
      }
      if (!FTransThread->Post(std::move(block), chunk)) {
        FinishBuffer(chunk);  // the block is already freed
        return false;
      }
    }
    next += chunk;
    remaining -= chunk;
  }
  return true;
}

std::int32_t TCustomCommX::WriteOnCaller(const std::uint8_t* bytes, std::int32_t count) {
  // The hand-over to the transmit thread costs a wake-up on every exchange. The thread stays
  // for what needs it: RTS switching and the other flow controls, output that must queue
  // behind a buffer not yet finished, and writes larger than one buffer, which may have to wait
  // for room in the output queue.
  if (!IsOpen() || !FTransThread || FFlowCtrl != cfcNone ||
      count > std::max<std::int32_t>(1, FBufLenTrans))
    return 0;
  {
    std::lock_guard lock(FCountLock);
    if (FQueuedCount != 0)
      return 0;
  }
  std::int32_t written;
  {
    std::lock_guard lock(FWriteLock);
    written = FLine->Write(bytes, count);
  }
  if (written < 0)
    ReportLineErrors();
  return written;
}

bool TCustomCommX::SendText(const std::string& text) {
  if (text.empty())
    return true;
  return WriteBuffer(text.data(), static_cast<std::int32_t>(text.size()));
}

std::int32_t TCustomCommX::ReadBuffer(void* buffer, std::int32_t count) {
  const std::uint32_t limit = IsOpen() ? FLine->Timeouts().read_ms : 0;
  return Read(buffer, count, false, Clock::now() + std::chrono::milliseconds(limit));
}

std::int32_t TCustomCommX::ReadBufferUntil(void* buffer, std::int32_t count,
                                           std::chrono::steady_clock::time_point deadline) {
  return Read(buffer, count, true, deadline);
}

std::int32_t TCustomCommX::Read(void* buffer, std::int32_t count, bool whole,
                                Clock::time_point deadline) {
  if (!IsOpen() || !(FReceiveThread || FDirect) || !buffer || count < 0)
    return -1;
  if (count == 0)
    return 0;
  auto* out = static_cast<std::uint8_t*>(buffer);
  const std::uint32_t close_count = FCloseCount, purge_count = FPurgeCount;

  // Right after the input was found empty, a read that may wait goes straight to the wait: a
  // byte that came meanwhile ends it at once.
  const bool look = !(whole && FInputEmpty && Clock::now() < deadline);
  FInputEmpty = false;
  std::int32_t got = look ? FLine->Read(out, count) : 0;
  if (got < 0) {
    ReportLineErrors();
    return -1;
  }
  FInputEmpty = look && got < count;
  if (got > 0 && !whole) {
    FLastReceived.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    return got;  // bytes were waiting: take them and go
  }

  // Wait on the line; between waits of at most 1 ms, the owner thread's messages are handled.
  auto last_pump = Clock::now();
  while (got < count) {
    auto now = Clock::now();
    if (now >= deadline) {
      // A busy host may run this thread only after the deadline, while the rest had already
      // come: what is there now is taken, as the first look takes it, and not left for a late
      // answer.
      const std::int32_t n = FLine->Read(out + got, count - got);
      if (n < 0) {
        ReportLineErrors();
        return -1;
      }
      got += n;
      break;
    }
    if (!FDirect && now - last_pump >= 1ms) {
      FHook->ProcessMessages();
      // A handler may have closed the port (or purged the input, which aborts the read).
      if (FCloseCount != close_count || !IsOpen() || !FReceiveThread)
        return -1;
      if (FPurgeCount != purge_count)
        return -1;
      last_pump = now = Clock::now();
    }
    // Direct mode has nothing to pump: the wait blocks on the line up to the deadline.
    const unsigned seen = FLine->Wait(kWaitReadable, nullptr,
                                      FDirect ? deadline : std::min(deadline, last_pump + 1ms));
    if (seen & kWaitFailed) {
      ReportLineErrors();
      return -1;
    }
    if (!(seen & (kWaitReadable | kWaitHangUp)))
      continue;
    const std::int32_t n = FLine->Read(out + got, count - got);
    if (n < 0) {
      ReportLineErrors();
      return -1;
    }
    got += n;
    FInputEmpty = false;
  }
  if (got > 0)
    FLastReceived.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  return got;
}

std::chrono::steady_clock::time_point TCustomCommX::LastReceived() const {
  return Clock::time_point(Clock::duration(FLastReceived.load(std::memory_order_relaxed)));
}

void TCustomCommX::ReportLineErrors() {
  if (!IsOpen())
    return;
  if (const std::uint32_t errors = NoteLineErrors(FLine->ClearErrors().errors & kReportedErrors)) {
    DoError(std::int32_t(errors));
  }
}

std::uint32_t TCustomCommX::NoteLineErrors(std::uint32_t errors) {
  if (errors != 0) {
    FLineErrorCount.fetch_add(1);
  }
  return errors;
}

std::uint32_t TCustomCommX::CollectLineErrors() {
  ReportLineErrors();
  return LineErrorCount();
}

void TCustomCommX::PurgeTransmit() {
  if (!IsOpen())
    return;
  if (!FTransThread) {
    FLine->Purge(kPurgeOutput);
    return;
  }
  FTransThread->FPaused = true;
  FTransThread->Wake();  // a write waiting for room gives up
  // The thread may be blocked in an error report to this thread, which handles no messages
  // here: the buffers it has not taken are dropped on this side. What remains is at most the
  // one it is writing, which the purge and FPaused end without the owner thread.
  FTransThread->DropQueued();
  for (;;) {
    {
      std::lock_guard lock(FWriteLock);
      FLine->Purge(kPurgeOutput);
    }
    Pause(1ms);
    std::lock_guard lock(FCountLock);
    if (FPendingBytes == 0)
      break;
  }
  FTransThread->FPaused = false;
}

void TCustomCommX::PurgeReceive() {
  if (!IsOpen())
    return;
  FLine->Purge(kPurgeInput);
  ++FPurgeCount;
  FInputEmpty = true;
}

std::int32_t TCustomCommX::ReceivedCount() {
  if (!IsOpen())
    return 0;
  // The errors this clears are not reported, but an exchange running now still learns of them.
  const LineStatus status = FLine->ClearErrors();
  NoteLineErrors(status.errors & kReportedErrors);
  return status.in_queue;
}

void TCustomCommX::SetRts(bool value) {
  if (IsOpen())
    FLine->SetModemLine(ModemLine::kRts, value);
}

void TCustomCommX::SetDtr(bool value) {
  if (IsOpen())
    FLine->SetModemLine(ModemLine::kDtr, value);
}

void TCustomCommX::ApplyTimeouts() {
  if (!IsOpen())
    return;
  LineTimeouts timeouts;
  timeouts.read_ms = static_cast<std::uint32_t>(FTimeOutReceive);
  timeouts.write_ms = static_cast<std::uint32_t>(FTimeOutTrans);
  if (!FLine->SetTimeouts(timeouts))
    throw ECommError(kTimeoutsFailed);
}

void TCustomCommX::ApplyBuffers() {
  if (!IsOpen())
    return;
  if (!FLine->SetQueueSizes(FBufLenReceive, FBufLenTrans))
    throw ECommError(kBuffersFailed);
}

void TCustomCommX::ApplyDcb(const char* message) {
  if (!FLine->SetSettings(FDcb))
    throw ECommError(message);
}

// --- events, on the owner thread ---

void TCustomCommX::DoReceive() {
  if (!IsOpen() || !FOnReceive)
    return;
  const std::int32_t n = ReceivedCount();
  if (n == 0)
    return;
  const TCommReceiveEvent handler = FOnReceive;  // the handler may replace itself
  handler(this, n);
}

void TCustomCommX::DoBreak() {
  if (!IsOpen() || !FOnBreak)
    return;
  const TCommBreakEvent handler = FOnBreak;
  handler(this);
}

void TCustomCommX::DoError(std::int32_t error_state) {
  if (!IsOpen() || !FOnError)
    return;
  const TCommErrEvent handler = FOnError;
  handler(this, error_state);
}

// --- properties ---

std::int32_t TCustomCommX::PortNo() const {
  return FPortNo;
}
void TCustomCommX::SetPortNo(std::int32_t value) {
  FPortNo = value;
  if (!IsOpen())
    return;
  Close();
  Open();
}

std::int32_t TCustomCommX::BitRate() const {
  return FBitRate;
}
void TCustomCommX::SetBitRate(std::int32_t value) {
  FBitRate = value;
  if (!IsOpen())
    return;
  FDcb.BaudRate = static_cast<std::uint32_t>(value);
  ApplyDcb(kBitRateFailed);
  if (FTransThread)
    FTransThread->FCharTime = CommCharTime(value);
}

std::int32_t TCustomCommX::CharSize() const {
  return FCharSize;
}
void TCustomCommX::SetCharSize(std::int32_t value) {
  FCharSize = value;
  if (!IsOpen())
    return;
  FDcb.ByteSize = static_cast<std::uint8_t>(value);
  ApplyDcb(kCharSizeFailed);
}

TCommParityBits TCustomCommX::ParityBit() const {
  return FParityBit;
}
void TCustomCommX::SetParityBit(TCommParityBits value) {
  FParityBit = value;
  if (!IsOpen() || value > cpbEven)
    return;                                        // an unknown value is only stored
  FDcb.Parity = static_cast<std::uint8_t>(value);  // NOPARITY, ODDPARITY, EVENPARITY
  ApplyDcb(kParityFailed);
}

TCommStopBits TCustomCommX::StopBit() const {
  return FStopBit;
}
void TCustomCommX::SetStopBit(TCommStopBits value) {
  FStopBit = value;
  if (!IsOpen() || value > csb2)
    return;
  FDcb.StopBits = static_cast<std::uint8_t>(value);  // ONESTOPBIT, ONE5STOPBITS, TWOSTOPBITS
  ApplyDcb(kStopBitFailed);
}

TCommFlowCtrls TCustomCommX::FlowCtrl() const {
  return FFlowCtrl;
}
void TCustomCommX::SetFlowCtrl(TCommFlowCtrls value) {
  FFlowCtrl = value;
  if (!IsOpen())
    return;
  FillFlowCtrl(FDcb, value, FBufLenReceive);
  ApplyDcb(kFlowCtrlFailed);
}

std::int32_t TCustomCommX::TimeOutTrans() const {
  return FTimeOutTrans;
}
void TCustomCommX::SetTimeOutTrans(std::int32_t value) {
  FTimeOutTrans = value;
  ApplyTimeouts();
}

std::int32_t TCustomCommX::TimeOutReceive() const {
  return FTimeOutReceive;
}
void TCustomCommX::SetTimeOutReceive(std::int32_t value) {
  FTimeOutReceive = value;
  ApplyTimeouts();
}

char TCustomCommX::XonChar() const {
  return FXonChar;
}
void TCustomCommX::SetXonChar(char value) {
  FXonChar = value;
  if (!IsOpen())
    return;
  FDcb.XonChar = value;
  ApplyDcb(kXonFailed);
}

char TCustomCommX::XoffChar() const {
  return FXoffChar;
}
void TCustomCommX::SetXoffChar(char value) {
  FXoffChar = value;
  if (!IsOpen())
    return;
  FDcb.XoffChar = value;
  ApplyDcb(kXoffFailed);
}

std::int32_t TCustomCommX::BufLenTrans() const {
  return FBufLenTrans;
}
void TCustomCommX::SetBufLenTrans(std::int32_t value) {
  FBufLenTrans = value;
  ApplyBuffers();
}

std::int32_t TCustomCommX::BufLenReceive() const {
  return FBufLenReceive;
}
void TCustomCommX::SetBufLenReceive(std::int32_t value) {
  FBufLenReceive = value;
  ApplyBuffers();
  SetFlowCtrl(FlowCtrl());  // XonLim and XoffLim follow the new size
}

}  // namespace tunedeck
