#pragma once
// The virtual servo: a protocol engine on the far end of a pseudo-terminal. It echoes every byte
// it receives (the half-duplex line), answers the catalogue's frames for its ID, keeps a full
// parameter block, moves toward its target, and can pace its output at the line's real rate,
// add a latency, misbehave on demand and log every frame it received.
//
// The line may carry a chain of servos, each with its own ID, block, position and live values.
// Each answers only frames for its own ID; the ID read and the ID write, which carry no ID, reach
// every servo at once. Answers given at the same moment meet on the line byte on byte, as the
// wiring combines them (DeviceOptions::wire): on an open-drain line that idles high a servo
// pulling a bit low wins, so the bytes combine with AND (the default); on a line where a driven
// high bit wins they combine with OR. A second servo on a shared ID (and a twin) answers one byte
// behind the first, and where the two overlap the line carries them combined the same way.
//
// Thread contract: Start() spawns one serving thread; every public member may be called from any
// thread. The frame callback runs on the serving thread, outside the device's lock.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/protocol/frames.h"
#include "core/protocol/line_time.h"

namespace tunedeck {

using SimClock = std::chrono::steady_clock;

enum class FaultKind : std::uint8_t {
  kSilent,   // no answer, and the frame has no effect
  kShort,    // the answer without its last byte
  kLong,     // the answer and two bytes more
  kGarbage,  // the answer's bytes replaced by random ones
  kLate,     // the answer after DeviceOptions::late_by
  kHangup,   // the line is dropped: the pseudo-terminal is closed
  kReply,    // the whole reply, echo included, replaced by Fault::reply
  // A broken adapter or TX/RX wiring: the frame is neither echoed nor answered, and has no
  // effect.
  kNoEcho,
  // Wrong line settings or noise: every echo byte comes back altered (XOR 0x55); the device,
  // which heard the frame, answers as usual.
  kWrongEcho,
  // Two devices with the same ID answer at once: the second starts one byte later, so where the
  // two overlap the line carries both (combined as the wiring combines them) and the answer runs
  // one byte long.
  kCollide,
  kNoStore,  // block writes are answered but not stored (other frames are served as usual)
  // Noise within the digits, the answer well formed but false: a block read answered with random
  // digits 0..0F in place of the block, with its own header and sub-command; a position or free
  // frame with the servo's own header and another position (two random 7-bit halves).
  kDigits,
  // The servo acts on the frame but its answer never comes (the answer lost on the line).
  kLost,
  // A second device answers too, right behind the servo: the servo's whole answer, then a second
  // well-formed one with the same header and other values (another position; random digits in a
  // block).
  kSecond,
  // Block writes are answered, but only the first half of the block is stored (a write cut off
  // inside the device): the block then holds the new bytes and the old ones.
  kHalfStore,
};

// How answers that meet on the line combine, byte on byte.
enum class Wire : std::uint8_t {
  kAnd,  // open drain, idles high: a bit pulled low wins
  kOr,   // a bit driven high wins
};

struct Fault {
  static constexpr std::int32_t kEveryFrame = -1;
  Fault() = default;
  explicit Fault(FaultKind k, std::int32_t n = 1) : kind(k), count(n) {}
  // Answer with exactly these bytes, echo included.
  static Fault ExactReply(Bytes bytes, std::int32_t n = 1) {
    Fault f(FaultKind::kReply, n);
    f.reply = std::move(bytes);
    return f;
  }
  // Aimed: Fault(FaultKind::kGarbage).OnlyFor(FrameKind::kFree).ForId(4).At(3) spoils the
  // third free frame that reaches ID 4, and only that one.
  Fault OnlyFor(FrameKind row) const {
    Fault f = *this;
    f.only = row;
    return f;
  }
  Fault ForId(std::int32_t servo) const {
    Fault f = *this;
    f.id = servo;
    return f;
  }
  // The n-th matching answered frame (from 1) and the count - 1 after it are spoilt; the ones
  // before it are served normally.
  Fault At(std::int32_t n) const {
    Fault f = *this;
    f.skip = n > 1 ? n - 1 : 0;
    return f;
  }

  FaultKind kind = FaultKind::kSilent;
  std::int32_t count = 1;          // how many answered frames it spoils, or kEveryFrame
  std::optional<FrameKind> only;   // spoil only frames of this row
  std::optional<std::int32_t> id;  // spoil only the answer of the servo with this ID
  // Matching answered frames still to serve normally before the fault starts.
  std::int32_t skip = 0;
  Bytes reply;  // kReply only
};

const char* FaultKindName(FaultKind kind);
// The rows' names in a fault: id-read, id-write, position, free, block-read, block-write,
// stretch-read, stretch-write, speed-read, speed-write.
const char* FaultRowName(FrameKind row);
// KIND[:COUNT][@ID][/ROW][#N], the parts in this order: KIND one of silent, short, long,
// garbage, late, hangup, no-echo, wrong-echo, collide, nostore, digits, lost, second, halfstore;
// COUNT from 1 (without it, every frame); "@ID" (0..31) spoils only that servo's answers; "/ROW"
// only frames of that row; "#N" (from 1) starts at the N-th matching answered frame. Empty for
// anything else.
// nostore and halfstore spoil block writes only; digits block reads unless a row says position
// or free.
std::optional<Fault> ParseFault(std::string_view text);

struct FrameLogEntry {
  Bytes bytes;
  SimClock::time_point first_byte;  // arrival of its first byte
  SimClock::time_point last_byte;
  // A whole frame; else a half frame dropped after an idle gap, or stray bytes.
  bool complete = false;
  bool answered = false;
  // When the last byte of its answer (or of its replacement reply) went out.
  std::optional<SimClock::time_point> reply_end;
};

struct DeviceOptions {
  std::int32_t id = 1;
  Wire wire = Wire::kAnd;
  // A chain: one servo per ID, in this order (empty: the one servo of `id`).
  std::vector<std::int32_t> ids;
  // Attach adds a servo to the chain; otherwise it swaps the one servo on the line.
  bool chain = false;
  bool pace = true;
  std::chrono::microseconds latency{0};
  // A half-received frame is dropped after this much silence.
  std::chrono::microseconds idle_gap{std::chrono::milliseconds(20)};
  // How far behind its echo a "late" answer comes: well past the 100 ms receive time-out.
  std::chrono::milliseconds late_by{150};
  std::uint32_t seed = 1;
  std::optional<ParameterBlock> block;  // default: VirtualDevice::DefaultBlock()
  // The in-process log keeps this many entries, dropping the oldest (a demo runs for hours).
  std::size_t log_limit = 100000;
  // Called on the serving thread for every log entry as it is made, before any answer to that
  // frame goes out.
  std::function<void(const FrameLogEntry&)> on_frame;
};

struct MotionState {
  std::int32_t position = 0;
  std::int32_t target = 0;
  std::int32_t stretch = 0;  // live
  std::int32_t speed = 0;    // live
  bool free = false;         // limp after a free frame
};

struct ServoState {
  std::int32_t id = 0;
  ParameterBlock block{};
  MotionState motion;
  bool twin = false;  // a second device with the same ID answers in step
};

class VirtualDevice {
 public:
  // Position units a second for each step of the live speed.
  static constexpr std::int32_t kUnitsPerSecondPerSpeed = 64;
  static constexpr std::int32_t kStartPosition = 7500;

  explicit VirtualDevice(DeviceOptions options = {});
  ~VirtualDevice();
  VirtualDevice(const VirtualDevice&) = delete;
  VirtualDevice& operator=(const VirtualDevice&) = delete;

  // Opens a fresh pseudo-terminal and serves it; returns the device side's path (what a port
  // opens). Throws std::system_error when no pseudo-terminal can be had.
  std::string Start();
  // Stops serving and closes the pseudo-terminal. Safe to call twice.
  void Stop();
  const std::string& DevicePath() const { return device_path_; }
  bool HungUp() const;

  // These act on the first servo of the line (with none, on the last one that was there).
  std::int32_t Id() const;
  void SetId(std::int32_t id);
  ParameterBlock Block() const;
  void SetBlock(const ParameterBlock& block);
  MotionState Motion() const;
  void SetLive(std::int32_t stretch, std::int32_t speed);
  void SetPosition(std::int32_t position);  // stands still there, not limp

  void InjectFault(Fault fault);
  void ClearFaults();

  // Swapping the servo on the line. Detached, the line still echoes (the adapter makes the
  // echo) but nothing answers. Attach puts a fresh servo there: its ID and block, live values
  // and position as at power-up, alone. With a second device, two answer every frame at once.
  void Detach();
  void Attach(std::int32_t id, const ParameterBlock& block);
  bool Attached() const;
  void SetSecondDevice(bool on);
  bool SecondDevice() const;

  // The chain: every servo on the line, in order.
  std::vector<ServoState> Servos() const;
  bool Chain() const { return options_.chain; }
  // Adds a fresh servo (power-up live values and position) behind the others; an ID already on
  // the line is then shared by two devices.
  void AddServo(std::int32_t id, const ParameterBlock& block);
  // Removes every servo with this ID; false when there is none.
  bool DetachId(std::int32_t id);
  // A second device with the same ID joins the servo of `id`; false when there is none.
  bool SetTwin(std::int32_t id);
  // The first servo with this ID; false when there is none.
  bool SetBlockOf(std::int32_t id, const ParameterBlock& block);
  bool SetLiveOf(std::int32_t id, std::int32_t stretch, std::int32_t speed);
  // A hand moves the first servo with this ID: to `from` at once, then linearly to `to` over
  // `duration` (zero: it is put at `to`). The position frames answer the moving position; a
  // servo that is not limp holds where the hand leaves it, and a position frame takes the joint
  // from the hand. False when there is no servo with this ID.
  bool MoveByHand(std::int32_t id, std::int32_t from, std::int32_t to,
                  std::chrono::milliseconds duration);

  std::vector<FrameLogEntry> Log() const;
  void ClearLog();
  // Waits until the log holds at least `count` entries; false on time-out.
  bool WaitForLog(std::size_t count, std::chrono::milliseconds timeout) const;

  // Takes bytes as if they had come off the line at `now`, with no pseudo-terminal, and returns
  // what the device would send for them (echo and answers, in time order): drives the protocol
  // engine directly, for fuzzing. Only on a device not started.
  Bytes Receive(const Bytes& bytes, SimClock::time_point now);

  // Factory-like values with every uninterpreted byte, and the flag value's uninterpreted bits,
  // non-zero, so tests can see them survive. Offset 170.
  static ParameterBlock DefaultBlock();

 private:
  struct OutByte {
    SimClock::time_point due;
    std::uint8_t byte;
    std::uint64_t frame;  // the frame an echo byte belongs to, 0 for answers
    std::uint64_t ends;   // log entry whose reply this byte ends, 0 if none
  };

  void Run();
  void ReadInput(SimClock::time_point now);
  void ReceiveByte(std::uint8_t b, SimClock::time_point now);
  void DropPartial();
  void CompleteFrame();
  struct Servo {
    std::int32_t id = 0;
    ParameterBlock block{};
    std::int32_t stretch = 60;  // live
    std::int32_t speed = 100;   // live
    bool free = false;
    std::int32_t start_position = kStartPosition;
    std::int32_t target = kStartPosition;
    SimClock::time_point motion_start;
    bool twin = false;
    // A hand moving the joint: from `from` at `start` to `to` at `end`.
    struct Hand {
      std::int32_t from = 0;
      std::int32_t to = 0;
      SimClock::time_point start;
      SimClock::time_point end;
    };
    std::optional<Hand> hand;

    std::int32_t PositionAt(SimClock::time_point now) const;
    void Rebase(SimClock::time_point now);
    // Acts on a frame it heard and returns its own answer. A block write keeps the first
    // `store` bytes of the block it carries.
    Bytes Act(FrameKind kind, const Bytes& frame, std::size_t store, SimClock::time_point now);
  };

  static Servo FreshServo(std::int32_t id, const ParameterBlock& block);
  Servo& First();
  const Servo& First() const;
  Servo* Find(std::int32_t id);
  void Answer(FrameKind kind, const Bytes& frame, std::vector<std::size_t> who, std::uint64_t seq,
              SimClock::time_point first, SimClock::time_point now);
  void ReplaceReply(const Bytes& reply, std::size_t frame_size, std::uint64_t seq,
                    SimClock::time_point first, SimClock::time_point now);
  void Schedule(const Bytes& bytes, SimClock::time_point start, std::uint64_t ends);
  void Enqueue(const OutByte& byte);
  void WriteDue(SimClock::time_point now);
  void HangUp();
  // The first fault for this row that applies to one of the answering IDs.
  std::optional<Fault> TakeFault(FrameKind kind, const std::vector<std::int32_t>& ids);
  // The fault the frame beginning with `header` will take, if it spoils the echo (looked at
  // before the frame is whole, since its echo goes out byte by byte).
  std::optional<FaultKind> EchoFaultFor(std::uint8_t header) const;
  void Log(FrameLogEntry entry, std::uint64_t entry_id);
  std::optional<SimClock::time_point> NextWake() const;

  DeviceOptions options_;
  std::string device_path_;
  int master_ = -1;
  int slave_hold_ = -1;  // keeps the line up while no port has the device side open
  int wake_ = -1;        // eventfd: Stop() and new faults
  std::thread thread_;

  mutable std::mutex mutex_;
  mutable std::condition_variable logged_;
  bool stop_ = false;
  bool hung_up_ = false;

  std::vector<Servo> servos_;
  Servo parked_;  // the first servo last seen on the line, while none is

  std::vector<Fault> faults_;
  std::mt19937 random_;

  // The frame being received.
  Bytes cur_;
  std::int32_t expected_ = 0;  // frame length, 0 while the second byte is needed, -1 stray bytes
  SimClock::time_point cur_first_, cur_last_;
  std::uint64_t cur_seq_ = 0;
  std::optional<FaultKind> cur_echo_fault_;  // how the frame being received is echoed
  std::uint64_t next_seq_ = 0;

  std::deque<OutByte> out_;
  SimClock::time_point echo_due_;    // when the last echo byte leaves
  SimClock::time_point answer_due_;  // when the last answer byte leaves

  std::deque<std::pair<std::uint64_t, FrameLogEntry>> log_;
  std::vector<FrameLogEntry> to_report_;
};

}  // namespace tunedeck
