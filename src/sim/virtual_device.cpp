#include "sim/virtual_device.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>

#include "core/protocol/parameter_block.h"

namespace tunedeck {

namespace {

using std::chrono::duration_cast;
using std::chrono::nanoseconds;

// Output due this close is waited for with an absolute sleep; further off, with a poll that
// also watches the input.
constexpr nanoseconds kSleepHorizon = std::chrono::milliseconds(2);
// The last byte of a burst is not left to the timer's wake-up latency: the sleep ends this much
// early and the rest is waited out on the clock.
constexpr nanoseconds kSpinLead = std::chrono::microseconds(60);
// A run of stray bytes is logged in pieces no longer than this.
constexpr std::size_t kMaxStrayRun = 256;

timespec ToTimespec(SimClock::time_point t) {
  const auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

void CloseFd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

[[noreturn]] void ThrowErrno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

struct FaultName {
  FaultKind kind;
  const char* name;
};
constexpr FaultName kFaultNames[] = {
    {FaultKind::kSilent, "silent"},
    {FaultKind::kShort, "short"},
    {FaultKind::kLong, "long"},
    {FaultKind::kGarbage, "garbage"},
    {FaultKind::kLate, "late"},
    {FaultKind::kHangup, "hangup"},
    {FaultKind::kReply, "reply"},
    {FaultKind::kNoEcho, "no-echo"},
    {FaultKind::kWrongEcho, "wrong-echo"},
    {FaultKind::kCollide, "collide"},
    {FaultKind::kNoStore, "nostore"},
    {FaultKind::kDigits, "digits"},
    {FaultKind::kLost, "lost"},
    {FaultKind::kSecond, "second"},
    {FaultKind::kHalfStore, "halfstore"},
};

struct RowName {
  FrameKind row;
  const char* name;
};
constexpr RowName kRowNames[] = {
    {FrameKind::kIdRead, "id-read"},           {FrameKind::kIdWrite, "id-write"},
    {FrameKind::kPosition, "position"},        {FrameKind::kFree, "free"},
    {FrameKind::kBlockRead, "block-read"},     {FrameKind::kBlockWrite, "block-write"},
    {FrameKind::kStretchRead, "stretch-read"}, {FrameKind::kStretchWrite, "stretch-write"},
    {FrameKind::kSpeedRead, "speed-read"},     {FrameKind::kSpeedWrite, "speed-write"},
};

// The header class of a catalogue row.
std::uint8_t RowClass(FrameKind kind) {
  switch (kind) {
    case FrameKind::kIdRead:
    case FrameKind::kIdWrite:
      return CMD_ID;
    case FrameKind::kPosition:
    case FrameKind::kFree:
      return CMD_POS;
    case FrameKind::kBlockRead:
    case FrameKind::kStretchRead:
    case FrameKind::kSpeedRead:
      return CMD_READ;
    case FrameKind::kBlockWrite:
    case FrameKind::kStretchWrite:
    case FrameKind::kSpeedWrite:
      return CMD_WRITE;
  }
  return 0;
}

constexpr std::uint8_t kWrongEchoMask = 0x55;

}  // namespace

const char* FaultKindName(FaultKind kind) {
  for (const auto& f : kFaultNames) {
    if (f.kind == kind) {
      return f.name;
    }
  }
  return "?";
}

const char* FaultRowName(FrameKind row) {
  for (const auto& r : kRowNames) {
    if (r.row == row) {
      return r.name;
    }
  }
  return "?";
}

namespace {

// Digits only, within [lo, hi].
std::optional<std::int32_t> ParseBounded(std::string_view text, std::int32_t lo, std::int32_t hi) {
  std::int32_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || text[0] == '-' || text[0] == '+' || ec != std::errc() ||
      end != text.data() + text.size() || n < lo || n > hi) {
    return std::nullopt;
  }
  return n;
}

}  // namespace

std::optional<Fault> ParseFault(std::string_view text) {
  constexpr std::int32_t kMaxCount = std::numeric_limits<std::int32_t>::max();
  // Taken off the end in turn, so each part must come in its place and only once.
  std::int32_t at = 1;
  if (const auto hash = text.find('#'); hash != std::string_view::npos) {
    const std::optional<std::int32_t> n = ParseBounded(text.substr(hash + 1), 1, kMaxCount);
    if (!n) {
      return std::nullopt;
    }
    at = *n;
    text = text.substr(0, hash);
  }
  std::optional<FrameKind> row;
  if (const auto slash = text.find('/'); slash != std::string_view::npos) {
    const std::string_view name = text.substr(slash + 1);
    for (const auto& r : kRowNames) {
      if (name == r.name) {
        row = r.row;
      }
    }
    if (!row) {
      return std::nullopt;
    }
    text = text.substr(0, slash);
  }
  std::optional<std::int32_t> id;
  if (const auto at_sign = text.find('@'); at_sign != std::string_view::npos) {
    id = ParseBounded(text.substr(at_sign + 1), 0, kMaxId);
    if (!id) {
      return std::nullopt;
    }
    text = text.substr(0, at_sign);
  }
  const auto colon = text.find(':');
  const std::string_view name = text.substr(0, colon);
  Fault fault;
  fault.count = Fault::kEveryFrame;
  fault.id = id;
  fault.only = row;
  bool known = false;
  for (const auto& f : kFaultNames) {
    if (f.kind != FaultKind::kReply && name == f.name) {
      fault.kind = f.kind;
      known = true;
    }
  }
  if (!known) {
    return std::nullopt;
  }
  if (fault.kind == FaultKind::kNoStore || fault.kind == FaultKind::kHalfStore) {
    if (row && *row != FrameKind::kBlockWrite) {
      return std::nullopt;  // only a block write has anything to store
    }
    fault.only = FrameKind::kBlockWrite;
  }
  if (fault.kind == FaultKind::kDigits) {
    if (row && *row != FrameKind::kBlockRead && *row != FrameKind::kPosition &&
        *row != FrameKind::kFree) {
      return std::nullopt;  // no other answer carries digits to spoil
    }
    fault.only = row.value_or(FrameKind::kBlockRead);
  }
  if (colon != std::string_view::npos) {
    const std::optional<std::int32_t> n = ParseBounded(text.substr(colon + 1), 1, kMaxCount);
    if (!n) {
      return std::nullopt;
    }
    fault.count = *n;
  }
  return fault.At(at);
}

ParameterBlock VirtualDevice::DefaultBlock() {
  ParameterBlock b{};
  b[0] = 0x05;
  b[1] = 0x0C;
  b[24] = 0x03;
  b[25] = 0x09;
  for (std::size_t i = 34; i < 54; ++i) {
    b[i] = static_cast<std::uint8_t>(1 + i % 15);
  }
  b[56] = 0x0B;
  b[57] = 0x07;
  b[block::kFlags] = 0x0A;  // 0xA6: bits 1, 2, 5 and 7 set, reverse and PWM disable off
  b[block::kFlags + 1] = 0x06;
  EncodeParameterValues(ParameterValues{}, b);
  SetBlockOffset(b, 170);
  return b;
}

VirtualDevice::VirtualDevice(DeviceOptions options)
    : options_(std::move(options)), random_(options_.seed) {
  const ParameterBlock block = options_.block ? *options_.block : DefaultBlock();
  if (options_.ids.empty()) {
    options_.ids.push_back(options_.id);
  }
  for (const std::int32_t id : options_.ids) {
    servos_.push_back(FreshServo(id, block));
  }
  parked_ = servos_.front();
}

VirtualDevice::~VirtualDevice() {
  Stop();
}

std::string VirtualDevice::Start() {
  if (thread_.joinable()) {
    return device_path_;
  }
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0) {
    ThrowErrno("posix_openpt");
  }
  char name[128];
  if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
      ::ptsname_r(master_, name, sizeof name) != 0) {
    const int e = errno;
    CloseFd(master_);
    throw std::system_error(e, std::generic_category(), "pseudo-terminal set-up");
  }
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  device_path_ = name;
  // Holding the device side open keeps the line up between ports; raw, so the terminal layer
  // neither echoes nor edits (the echo is ours to make).
  slave_hold_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (slave_hold_ < 0 || wake_ < 0) {
    const int e = errno;
    CloseFd(master_);
    CloseFd(slave_hold_);
    CloseFd(wake_);
    throw std::system_error(e, std::generic_category(), "pseudo-terminal open");
  }
  termios t{};
  if (::tcgetattr(slave_hold_, &t) == 0) {
    ::cfmakeraw(&t);
    ::tcsetattr(slave_hold_, TCSANOW, &t);
  }
  {
    std::lock_guard lock(mutex_);
    stop_ = false;
    hung_up_ = false;
    echo_due_ = answer_due_ = SimClock::now();
    for (Servo& servo : servos_) {
      servo.Rebase(SimClock::now());
    }
  }
  thread_ = std::thread([this] { Run(); });
  return device_path_;
}

void VirtualDevice::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  if (wake_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
  }
  if (thread_.joinable()) {
    thread_.join();
  }
  std::lock_guard lock(mutex_);
  CloseFd(master_);
  CloseFd(slave_hold_);
  CloseFd(wake_);
}

bool VirtualDevice::HungUp() const {
  std::lock_guard lock(mutex_);
  return hung_up_;
}

VirtualDevice::Servo VirtualDevice::FreshServo(std::int32_t id, const ParameterBlock& block) {
  Servo servo;
  servo.id = id & kIdMask;
  servo.block = block;
  servo.motion_start = SimClock::now();
  return servo;
}

VirtualDevice::Servo& VirtualDevice::First() {
  return servos_.empty() ? parked_ : servos_.front();
}

const VirtualDevice::Servo& VirtualDevice::First() const {
  return servos_.empty() ? parked_ : servos_.front();
}

VirtualDevice::Servo* VirtualDevice::Find(std::int32_t id) {
  for (Servo& servo : servos_) {
    if (servo.id == id) {
      return &servo;
    }
  }
  return nullptr;
}

std::int32_t VirtualDevice::Id() const {
  std::lock_guard lock(mutex_);
  return First().id;
}

void VirtualDevice::SetId(std::int32_t id) {
  std::lock_guard lock(mutex_);
  First().id = id & kIdMask;
}

ParameterBlock VirtualDevice::Block() const {
  std::lock_guard lock(mutex_);
  return First().block;
}

void VirtualDevice::SetBlock(const ParameterBlock& block) {
  std::lock_guard lock(mutex_);
  First().block = block;
}

MotionState VirtualDevice::Motion() const {
  std::lock_guard lock(mutex_);
  const Servo& s = First();
  return {s.PositionAt(SimClock::now()), s.target, s.stretch, s.speed, s.free};
}

void VirtualDevice::SetLive(std::int32_t stretch, std::int32_t speed) {
  std::lock_guard lock(mutex_);
  Servo& s = First();
  s.Rebase(SimClock::now());
  s.stretch = stretch;
  s.speed = speed;
}

void VirtualDevice::SetPosition(std::int32_t position) {
  std::lock_guard lock(mutex_);
  Servo& s = First();
  s.start_position = s.target = position;
  s.free = false;
  s.motion_start = SimClock::now();
  s.hand.reset();
}

void VirtualDevice::InjectFault(Fault fault) {
  std::lock_guard lock(mutex_);
  faults_.push_back(std::move(fault));
}

void VirtualDevice::ClearFaults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

void VirtualDevice::Detach() {
  std::lock_guard lock(mutex_);
  if (!servos_.empty()) {
    parked_ = servos_.front();
    parked_.twin = false;
  }
  servos_.clear();
}

void VirtualDevice::Attach(std::int32_t id, const ParameterBlock& block) {
  std::lock_guard lock(mutex_);
  servos_.assign(1, FreshServo(id, block));
}

bool VirtualDevice::Attached() const {
  std::lock_guard lock(mutex_);
  return !servos_.empty();
}

void VirtualDevice::SetSecondDevice(bool on) {
  std::lock_guard lock(mutex_);
  if (!servos_.empty()) {
    servos_.front().twin = on;
  }
}

bool VirtualDevice::SecondDevice() const {
  std::lock_guard lock(mutex_);
  return !servos_.empty() && servos_.front().twin;
}

std::vector<ServoState> VirtualDevice::Servos() const {
  std::lock_guard lock(mutex_);
  std::vector<ServoState> states;
  const SimClock::time_point now = SimClock::now();
  for (const Servo& s : servos_) {
    states.push_back(
        {s.id, s.block, {s.PositionAt(now), s.target, s.stretch, s.speed, s.free}, s.twin});
  }
  return states;
}

void VirtualDevice::AddServo(std::int32_t id, const ParameterBlock& block) {
  std::lock_guard lock(mutex_);
  servos_.push_back(FreshServo(id, block));
}

bool VirtualDevice::DetachId(std::int32_t id) {
  std::lock_guard lock(mutex_);
  if (!Find(id)) {
    return false;
  }
  if (servos_.front().id == id) {
    parked_ = servos_.front();
    parked_.twin = false;
  }
  std::erase_if(servos_, [&](const Servo& s) { return s.id == id; });
  return true;
}

bool VirtualDevice::SetTwin(std::int32_t id) {
  std::lock_guard lock(mutex_);
  Servo* servo = Find(id);
  if (servo) {
    servo->twin = true;
  }
  return servo != nullptr;
}

bool VirtualDevice::SetBlockOf(std::int32_t id, const ParameterBlock& block) {
  std::lock_guard lock(mutex_);
  Servo* servo = Find(id);
  if (servo) {
    servo->block = block;
  }
  return servo != nullptr;
}

bool VirtualDevice::SetLiveOf(std::int32_t id, std::int32_t stretch, std::int32_t speed) {
  std::lock_guard lock(mutex_);
  Servo* servo = Find(id);
  if (servo) {
    servo->Rebase(SimClock::now());
    servo->stretch = stretch;
    servo->speed = speed;
  }
  return servo != nullptr;
}

bool VirtualDevice::MoveByHand(std::int32_t id, std::int32_t from, std::int32_t to,
                               std::chrono::milliseconds duration) {
  std::lock_guard lock(mutex_);
  Servo* servo = Find(id);
  if (servo == nullptr) {
    return false;
  }
  const SimClock::time_point now = SimClock::now();
  // Where the hand leaves the joint is where it stays: limp, or holding it as its target.
  servo->start_position = servo->target = to;
  servo->motion_start = now;
  servo->hand.reset();
  if (duration.count() > 0) {
    servo->hand = Servo::Hand{from, to, now, now + duration};
  }
  return true;
}

std::vector<FrameLogEntry> VirtualDevice::Log() const {
  std::lock_guard lock(mutex_);
  std::vector<FrameLogEntry> entries;
  entries.reserve(log_.size());
  for (const auto& e : log_) {
    entries.push_back(e.second);
  }
  return entries;
}

void VirtualDevice::ClearLog() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

bool VirtualDevice::WaitForLog(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return logged_.wait_for(lock, timeout, [&] { return log_.size() >= count; });
}

// Motion: the position runs from start_position toward target since motion_start, at a rate
// set by the live speed; a limp device stays where it is.
std::int32_t VirtualDevice::Servo::PositionAt(SimClock::time_point now) const {
  if (hand && now < hand->end) {
    const double done = std::chrono::duration<double>(now - hand->start) /
                        std::chrono::duration<double>(hand->end - hand->start);
    return hand->from +
           static_cast<std::int32_t>(std::lround(std::max(0.0, done) * (hand->to - hand->from)));
  }
  if (free || start_position == target) {
    return start_position;
  }
  const double seconds = std::chrono::duration<double>(now - motion_start).count();
  const double travel = std::max(0.0, seconds) * std::max(0, speed) * kUnitsPerSecondPerSpeed;
  const std::int32_t distance = std::abs(target - start_position);
  if (travel >= distance) {
    return target;
  }
  const auto step = static_cast<std::int32_t>(travel);
  return target > start_position ? start_position + step : start_position - step;
}

void VirtualDevice::Servo::Rebase(SimClock::time_point now) {
  if (hand && now < hand->end) {
    return;  // the hand has the joint; it ends where the hand leaves it
  }
  hand.reset();
  start_position = PositionAt(now);
  motion_start = now;
}

Bytes VirtualDevice::Servo::Act(FrameKind kind, const Bytes& frame, std::size_t store,
                                SimClock::time_point now) {
  const std::uint8_t h = frame[0];
  const std::uint8_t head = h & 0x7F;
  switch (kind) {
    case FrameKind::kIdRead:
      return {static_cast<std::uint8_t>(CMD_ID | id)};
    case FrameKind::kIdWrite:
      id = h & kIdMask;
      return {h};
    case FrameKind::kPosition:
    case FrameKind::kFree: {
      const std::int32_t at = PositionAt(now);
      if (kind == FrameKind::kPosition && hand) {
        // The motor takes the joint from the hand, where the hand has it now.
        hand.reset();
        start_position = at;
        motion_start = now;
      }
      Rebase(now);
      if (kind == FrameKind::kFree) {
        free = true;
        if (!hand) {
          target = start_position;
        }
      } else {
        free = false;
        target = frame[1] * 128 + frame[2];
      }
      const std::int32_t p = std::clamp(at, 0, 0x3FFF);
      return {head, static_cast<std::uint8_t>(p / 128), static_cast<std::uint8_t>(p % 128)};
    }
    case FrameKind::kBlockRead: {
      Bytes answer = {head, SUB_BLOCK};
      answer.insert(answer.end(), block.begin(), block.end());
      return answer;
    }
    case FrameKind::kBlockWrite:
      std::copy(frame.begin() + 2, frame.begin() + 2 + static_cast<std::ptrdiff_t>(store),
                block.begin());
      return {head, SUB_BLOCK};
    case FrameKind::kStretchRead:
      return {head, SUB_STRETCH, static_cast<std::uint8_t>(stretch)};
    case FrameKind::kSpeedRead:
      return {head, SUB_SPEED, static_cast<std::uint8_t>(speed)};
    case FrameKind::kStretchWrite:
      stretch = frame[2];
      return {head, SUB_STRETCH};
    case FrameKind::kSpeedWrite:
      Rebase(now);
      speed = frame[2];
      return {head, SUB_SPEED};
  }
  return {};
}

std::optional<FaultKind> VirtualDevice::EchoFaultFor(std::uint8_t header) const {
  for (const Fault& f : faults_) {
    if (f.skip > 0) {
      continue;  // not yet: this frame is at most one it lets pass
    }
    if (f.only && RowClass(*f.only) != (header & kClassMask)) {
      continue;
    }
    if (f.id && ((header & kClassMask) == CMD_ID
                     ? std::none_of(servos_.begin(), servos_.end(),
                                    [&](const Servo& s) { return s.id == *f.id; })
                     : (header & kIdMask) != *f.id)) {
      continue;
    }
    if (f.kind == FaultKind::kNoEcho || f.kind == FaultKind::kWrongEcho) {
      return f.kind;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<Fault> VirtualDevice::TakeFault(FrameKind kind,
                                              const std::vector<std::int32_t>& ids) {
  // Every fault that matches counts the frame toward its occurrence, whichever one spoils it.
  std::optional<Fault> taken;
  for (auto it = faults_.begin(); it != faults_.end();) {
    if ((it->only && *it->only != kind) ||
        (it->id && std::find(ids.begin(), ids.end(), *it->id) == ids.end())) {
      ++it;
      continue;
    }
    if (it->skip > 0) {
      --it->skip;
      ++it;
      continue;
    }
    if (taken) {
      ++it;
      continue;
    }
    taken = *it;
    if (it->count != Fault::kEveryFrame && --it->count <= 0) {
      it = faults_.erase(it);
      continue;
    }
    ++it;
  }
  return taken;
}

void VirtualDevice::Log(FrameLogEntry entry, std::uint64_t entry_id) {
  if (options_.on_frame) {
    to_report_.push_back(entry);
  }
  log_.emplace_back(entry_id, std::move(entry));
  while (log_.size() > std::max<std::size_t>(1, options_.log_limit)) {
    log_.pop_front();
  }
  logged_.notify_all();
}

void VirtualDevice::DropPartial() {
  if (cur_.empty()) {
    return;
  }
  FrameLogEntry entry;
  entry.bytes = std::move(cur_);
  entry.first_byte = cur_first_;
  entry.last_byte = cur_last_;
  Log(std::move(entry), cur_seq_);
  cur_.clear();
  expected_ = 0;
}

void VirtualDevice::ReceiveByte(std::uint8_t b, SimClock::time_point now) {
  if (!cur_.empty() && now - cur_last_ >= options_.idle_gap) {
    DropPartial();
  }
  if (!cur_.empty() && expected_ < 0 && ((b & 0x80) != 0 || cur_.size() >= kMaxStrayRun)) {
    DropPartial();  // a header ends a run of stray bytes
  }
  if (cur_.empty()) {
    cur_seq_ = ++next_seq_;
    cur_first_ = now;
    expected_ = FrameLengthFromStart(b, std::nullopt);
    cur_echo_fault_ = EchoFaultFor(b);
  }
  cur_.push_back(b);
  cur_last_ = now;

  // The line echoes every byte, whatever it is, one line time after the one before.
  if (cur_echo_fault_ != FaultKind::kNoEcho) {
    const SimClock::time_point due = options_.pace ? std::max(now, echo_due_) + LineTime(1) : now;
    echo_due_ = std::max(echo_due_, due);
    const std::uint8_t echo = cur_echo_fault_ == FaultKind::kWrongEcho
                                  ? static_cast<std::uint8_t>(b ^ kWrongEchoMask)
                                  : b;
    Enqueue({due, echo, cur_seq_, 0});
  }

  if (expected_ == 0 && cur_.size() == 2) {
    expected_ = FrameLengthFromStart(cur_[0], cur_[1]);
  }
  if (expected_ > 0 && cur_.size() == static_cast<std::size_t>(expected_)) {
    CompleteFrame();
  }
}

void VirtualDevice::CompleteFrame() {
  FrameLogEntry entry;
  entry.bytes = cur_;
  entry.first_byte = cur_first_;
  entry.last_byte = cur_last_;
  entry.complete = true;
  const std::uint64_t seq = cur_seq_;
  const SimClock::time_point first = cur_first_;
  const SimClock::time_point last = cur_last_;
  const Bytes frame = std::move(cur_);
  cur_.clear();
  expected_ = 0;

  const std::optional<FrameKind> kind = ClassifyFrame(frame);
  const bool id_class = (frame[0] & kClassMask) == CMD_ID;
  std::vector<std::size_t> who;  // the servos that act on it
  for (std::size_t i = 0; kind && i < servos_.size(); ++i) {
    if (id_class || (frame[0] & kIdMask) == servos_[i].id) {
      who.push_back(i);
    }
  }
  entry.answered = !who.empty();
  Log(std::move(entry), seq);
  if (!who.empty()) {
    Answer(*kind, frame, std::move(who), seq, first, last);
  }
}

namespace {

// Answers on the line at once, each starting `lag` bytes after the first: where they overlap the
// line carries their bytes combined as the wiring does (AND where a bit pulled low wins, OR where
// a bit driven high wins).
struct LineAnswer {
  Bytes bytes;
  std::size_t lag = 0;
};

Bytes Collide(const std::vector<LineAnswer>& answers, Wire wire) {
  std::size_t size = 0;
  for (const LineAnswer& a : answers) {
    size = std::max(size, a.bytes.size() + a.lag);
  }
  Bytes line(size, wire == Wire::kAnd ? 0xFF : 0x00);
  for (const LineAnswer& a : answers) {
    for (std::size_t k = 0; k < a.bytes.size(); ++k) {
      line[k + a.lag] =
          wire == Wire::kAnd ? line[k + a.lag] & a.bytes[k] : line[k + a.lag] | a.bytes[k];
    }
  }
  return line;
}

// A position answer's two 7-bit halves redrawn to another position.
void OtherPosition(Bytes& answer, std::mt19937& random) {
  const std::int32_t was = answer[1] * 128 + answer[2];
  std::int32_t p = was;
  while (p == was) {
    p = static_cast<std::int32_t>(random() % 0x4000);
  }
  answer[1] = static_cast<std::uint8_t>(p / 128);
  answer[2] = static_cast<std::uint8_t>(p % 128);
}

// A well-formed answer of the same row carrying other values: another position, other digits
// in a block, another live value; an answer with no values is the same again.
Bytes OtherAnswer(FrameKind kind, Bytes answer, std::mt19937& random) {
  switch (kind) {
    case FrameKind::kPosition:
    case FrameKind::kFree:
      OtherPosition(answer, random);
      break;
    case FrameKind::kBlockRead:
      for (std::size_t i = 2; i < answer.size(); ++i) {
        answer[i] = static_cast<std::uint8_t>(random() % 16);
      }
      break;
    case FrameKind::kStretchRead:
    case FrameKind::kSpeedRead:
      answer[2] = static_cast<std::uint8_t>((answer[2] + 1 + random() % 127) % 128);
      break;
    default:
      break;
  }
  return answer;
}

}  // namespace

void VirtualDevice::Answer(FrameKind kind, const Bytes& frame, std::vector<std::size_t> who,
                           std::uint64_t seq, SimClock::time_point first,
                           SimClock::time_point now) {
  std::vector<std::int32_t> ids;
  for (const std::size_t i : who) {
    ids.push_back(servos_[i].id);
  }
  std::optional<Fault> fault = TakeFault(kind, ids);
  const FaultKind fk = fault ? fault->kind : FaultKind::kSilent;  // read only with a fault
  // The servo the fault spoils: the one it names, else the first.
  std::size_t target = 0;
  if (fault && fault->id) {
    target = static_cast<std::size_t>(std::find(ids.begin(), ids.end(), *fault->id) - ids.begin());
  }
  if (fault && fk == FaultKind::kNoEcho) {
    // Whatever of the echo is still queued goes too (the fault may have come in mid-frame).
    std::erase_if(out_, [&](const OutByte& o) { return o.frame == seq; });
  }
  if (fault && fk == FaultKind::kSilent && who.size() > 1) {
    // One of several keeps quiet and ignores the frame; the others answer.
    who.erase(who.begin() + static_cast<std::ptrdiff_t>(target));
    fault.reset();
  } else if (fault &&
             (fk == FaultKind::kSilent || fk == FaultKind::kHangup || fk == FaultKind::kNoEcho)) {
    // As if the frame never came: no answer and no effect.
    for (auto it = log_.rbegin(); it != log_.rend(); ++it) {
      if (it->first == seq) {
        it->second.answered = false;
        break;
      }
    }
    if (fk == FaultKind::kHangup) {
      HangUp();
    }
    return;
  }

  // Every servo that heard the frame acts on it and answers, all at the same moment; a second
  // servo on a shared ID, and a twin, answer one byte behind.
  std::vector<LineAnswer> answers;
  std::size_t spoiled = 0;
  for (std::size_t j = 0; j < who.size(); ++j) {
    Servo& servo = servos_[who[j]];
    std::size_t lag = 0;
    for (std::size_t k = 0; k < j; ++k) {
      lag += servos_[who[k]].id == servo.id ? 1 : 0;
    }
    if (j == target) {
      spoiled = answers.size();
    }
    const std::size_t store = !fault                        ? kBlockSize
                              : fk == FaultKind::kNoStore   ? 0
                              : fk == FaultKind::kHalfStore ? kBlockSize / 2
                                                            : kBlockSize;
    answers.push_back({servo.Act(kind, frame, store, now), lag});
    if (servo.twin) {
      answers.push_back({answers.back().bytes, lag + 1});
    }
  }

  // The answer follows the frame's echo after the device's latency.
  auto delay = nanoseconds(options_.latency);
  if (fault) {
    Bytes& answer = answers[spoiled].bytes;
    switch (fk) {
      case FaultKind::kShort:
        answer.pop_back();
        break;
      case FaultKind::kLong:
        answer.push_back(0x7E);
        answer.push_back(0x7E);
        break;
      case FaultKind::kGarbage:
        for (auto& b : answer) {
          b = static_cast<std::uint8_t>(random_());
        }
        break;
      case FaultKind::kDigits:
        if (kind == FrameKind::kPosition || kind == FrameKind::kFree) {
          OtherPosition(answer, random_);  // the header stays: a believable, false position
          break;
        }
        // Header and sub-command stay: only the block's bytes are noise, each a digit.
        for (std::size_t i = 2; i < answer.size(); ++i) {
          answer[i] = static_cast<std::uint8_t>(random_() % 16);
        }
        break;
      case FaultKind::kSecond: {
        const Bytes other = OtherAnswer(kind, answer, random_);
        answer.insert(answer.end(), other.begin(), other.end());
        break;
      }
      case FaultKind::kLate:
        delay += options_.late_by;
        break;
      case FaultKind::kReply:
        ReplaceReply(fault->reply, frame.size(), seq, first, now);
        return;
      case FaultKind::kCollide: {
        const LineAnswer same{answer, answers[spoiled].lag + 1};
        answers.insert(answers.begin() + static_cast<std::ptrdiff_t>(spoiled) + 1, same);
        break;
      }
      case FaultKind::kLost:
        answers.erase(answers.begin() + static_cast<std::ptrdiff_t>(spoiled));
        break;
      default:
        break;
    }
  }
  if (answers.empty()) {
    for (auto it = log_.rbegin(); it != log_.rend(); ++it) {
      if (it->first == seq) {
        it->second.answered = false;
        break;
      }
    }
    return;
  }
  const Bytes line = answers.size() == 1 ? answers.front().bytes : Collide(answers, options_.wire);
  const SimClock::time_point start =
      options_.pace ? std::max(echo_due_, answer_due_) + delay : now + delay;
  Schedule(line, start, seq);
}

// The echo not yet on the line gives way to the given reply, paced from the frame's first byte
// like the echo it replaces; bytes already on the line stay.
void VirtualDevice::ReplaceReply(const Bytes& reply, std::size_t frame_size, std::uint64_t seq,
                                 SimClock::time_point first, SimClock::time_point now) {
  const auto queued =
      std::count_if(out_.begin(), out_.end(), [&](const OutByte& o) { return o.frame == seq; });
  std::erase_if(out_, [&](const OutByte& o) { return o.frame == seq; });
  const std::size_t on_line = frame_size - static_cast<std::size_t>(queued);
  if (reply.size() <= on_line) {
    return;
  }
  const Bytes rest(reply.begin() + static_cast<std::ptrdiff_t>(on_line), reply.end());
  Schedule(rest, options_.pace ? first + LineTime(static_cast<std::int64_t>(on_line)) : now, seq);
}

void VirtualDevice::Schedule(const Bytes& bytes, SimClock::time_point start, std::uint64_t ends) {
  SimClock::time_point due = start;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (options_.pace) {
      due += LineTime(1);
    }
    Enqueue({due, bytes[i], 0, i + 1 == bytes.size() ? ends : 0});
  }
  answer_due_ = std::max(answer_due_, due);
}

void VirtualDevice::Enqueue(const OutByte& byte) {
  // Echo and answers run on their own timelines (a late answer must not hold up the echo), so
  // keep the queue in order of time.
  const auto at =
      std::upper_bound(out_.begin(), out_.end(), byte.due,
                       [](SimClock::time_point t, const OutByte& o) { return t < o.due; });
  out_.insert(at, byte);
}

void VirtualDevice::HangUp() {
  hung_up_ = true;
  out_.clear();
  cur_.clear();
  expected_ = 0;
  CloseFd(master_);
  CloseFd(slave_hold_);
}

void VirtualDevice::WriteDue(SimClock::time_point now) {
  std::uint8_t buf[512];
  while (!out_.empty() && out_.front().due <= now && master_ >= 0) {
    std::size_t n = 0;
    std::vector<std::uint64_t> ends;
    while (n < sizeof buf && !out_.empty() && out_.front().due <= now) {
      buf[n++] = out_.front().byte;
      if (out_.front().ends != 0) {
        ends.push_back(out_.front().ends);
      }
      out_.pop_front();
    }
    // Stamped before the write: no port can have the bytes earlier, so a gap measured from here
    // to the next frame is never longer than the one the port saw, however late this thread
    // runs after the write.
    const SimClock::time_point written = SimClock::now();
    // Bytes the device side has no room for are lost, as on a line nobody listens to.
    [[maybe_unused]] const ssize_t w = ::write(master_, buf, n);
    for (const std::uint64_t id : ends) {
      for (auto it = log_.rbegin(); it != log_.rend(); ++it) {
        if (it->first == id) {
          it->second.reply_end = written;
          break;
        }
      }
    }
    if (!ends.empty()) {
      logged_.notify_all();
    }
  }
}

void VirtualDevice::ReadInput(SimClock::time_point now) {
  std::uint8_t buf[4096];
  for (;;) {
    if (master_ < 0) {
      return;
    }
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) {
      return;  // nothing more (EAGAIN), or nobody on the device side (EIO)
    }
    for (ssize_t i = 0; i < n && master_ >= 0; ++i) {
      ReceiveByte(buf[i], now);
    }
  }
}

Bytes VirtualDevice::Receive(const Bytes& bytes, SimClock::time_point now) {
  std::lock_guard lock(mutex_);
  for (const std::uint8_t b : bytes) {
    ReceiveByte(b, now);
  }
  Bytes sent;
  for (const OutByte& o : out_) {
    sent.push_back(o.byte);
  }
  out_.clear();
  return sent;
}

std::optional<SimClock::time_point> VirtualDevice::NextWake() const {
  std::optional<SimClock::time_point> wake;
  if (!out_.empty()) {
    wake = out_.front().due;
  }
  if (!cur_.empty()) {
    const SimClock::time_point gap = cur_last_ + options_.idle_gap;
    wake = wake ? std::min(*wake, gap) : gap;
  }
  return wake;
}

void VirtualDevice::Run() {
  // Wake-ups as close to their deadlines as the kernel can make them.
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
  std::vector<FrameLogEntry> report;
  std::unique_lock lock(mutex_);
  while (!stop_) {
    // The frames just read are told before any answer goes out, so whoever has seen an answer
    // finds its frame already in the log.
    if (!to_report_.empty()) {
      report.swap(to_report_);
      lock.unlock();
      for (const auto& entry : report) {
        options_.on_frame(entry);
      }
      report.clear();
      lock.lock();
    }
    SimClock::time_point now = SimClock::now();
    WriteDue(now);
    if (!cur_.empty() && now - cur_last_ >= options_.idle_gap) {
      DropPartial();
    }
    const std::optional<SimClock::time_point> wake = NextWake();
    const int master = master_;
    const bool last_of_burst = out_.size() == 1 && wake == out_.front().due;
    report.swap(to_report_);
    lock.unlock();

    for (const auto& entry : report) {
      options_.on_frame(entry);
    }
    report.clear();

    if (wake && *wake - now <= kSleepHorizon) {
      const SimClock::time_point sleep_until = last_of_burst ? *wake - kSpinLead : *wake;
      const timespec ts = ToTimespec(sleep_until);
      while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
      }
      while (last_of_burst && SimClock::now() < *wake) {
      }
    } else {
      pollfd pfs[2] = {{wake_, POLLIN, 0}, {master, POLLIN, 0}};
      timespec timeout{};
      timespec* tp = nullptr;
      if (wake) {
        const auto left = std::max(nanoseconds(0), duration_cast<nanoseconds>(*wake - now));
        timeout = {static_cast<time_t>(left.count() / 1'000'000'000),
                   static_cast<long>(left.count() % 1'000'000'000)};
        tp = &timeout;
      }
      ::ppoll(pfs, master >= 0 ? 2 : 1, tp, nullptr);
      if (pfs[0].revents & POLLIN) {
        std::uint64_t v;
        [[maybe_unused]] auto n = ::read(wake_, &v, sizeof v);
      }
    }

    lock.lock();
    ReadInput(SimClock::now());
  }
}

}  // namespace tunedeck
