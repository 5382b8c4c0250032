/*
 * Each logged call takes the recorder's mutex to note itself, and the inner line is called with
 * that mutex released, so a slow device call does not hold up the test thread. Faults set through
 * LineRecorder sit under the same mutex and are picked up by SetSettings, ClearErrors and Write.
 * One condition variable serves both directions: new entries wake WaitFor, and HoldWrites wakes a
 * blocked Write.
 */
#include "core/serial/recording_line.h"

#include <algorithm>
#include <utility>

namespace tunedeck {

// --- LineRecorder ---

std::vector<std::string> LineRecorder::Log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

// Clears both lists together so that writers_ keeps matching the "write N" entries. The last
// settings and any armed faults stay.
void LineRecorder::ClearLog() {
  std::lock_guard lock(mutex_);
  log_.clear();
  writers_.clear();
}

bool LineRecorder::WaitFor(const std::string& entry, std::chrono::milliseconds timeout) const {
  // The whole log is searched, so an entry made before the call satisfies it at once; call
  // ClearLog first to wait for a fresh one.
  std::unique_lock lock(mutex_);
  return changed_.wait_for(
      lock, timeout, [&] { return std::find(log_.begin(), log_.end(), entry) != log_.end(); });
}

std::optional<TCommDcb> LineRecorder::LastSettings() const {
  std::lock_guard lock(mutex_);
  return last_settings_;
}

std::vector<std::thread::id> LineRecorder::Writers() const {
  std::lock_guard lock(mutex_);
  return writers_;
}

void LineRecorder::FailSettings(bool fail) {
  std::lock_guard lock(mutex_);
  fail_settings_ = fail;
}

void LineRecorder::InjectErrors(std::uint32_t bits) {
  std::lock_guard lock(mutex_);
  injected_errors_ |= bits;
}

void LineRecorder::InjectErrorsOnWrite(std::int32_t nth, std::uint32_t bits) {
  std::lock_guard lock(mutex_);
  errors_on_write_ = nth;
  errors_on_write_bits_ = bits;
}

void LineRecorder::HoldWrites(bool hold) {
  std::lock_guard lock(mutex_);
  hold_writes_ = hold;
  changed_.notify_all();
}

void LineRecorder::FailWrites(bool fail) {
  std::lock_guard lock(mutex_);
  fail_writes_ = fail;
}

void LineRecorder::Add(std::string entry) {
  std::lock_guard lock(mutex_);
  log_.push_back(std::move(entry));
  changed_.notify_all();
}

// --- RecordingLine ---

RecordingLine::RecordingLine(std::unique_ptr<SerialLine> inner,
                             std::shared_ptr<LineRecorder> recorder)
    : inner_(std::move(inner)), recorder_(std::move(recorder)) {}

bool RecordingLine::Open(const std::string& path) {
  const bool ok = inner_->Open(path);
  recorder_->Add(ok ? "open" : "open failed");
  return ok;
}

void RecordingLine::Close() {
  // A line that is not open logs nothing, so a repeated Close leaves no second "close".
  if (!inner_->IsOpen())
    return;
  recorder_->Add("close");
  inner_->Close();
}

bool RecordingLine::SetQueueSizes(std::int32_t in_bytes, std::int32_t out_bytes) {
  recorder_->Add("queues");
  return inner_->SetQueueSizes(in_bytes, out_bytes);
}

bool RecordingLine::SetSettings(const TCommDcb& dcb) {
  bool fail;
  {
    // This scope must end before Add, which locks the same non-recursive mutex. The settings are
    // kept even when the call is about to fail.
    std::lock_guard lock(recorder_->mutex_);
    recorder_->last_settings_ = dcb;
    fail = recorder_->fail_settings_;
  }
  recorder_->Add("settings");
  return !fail && inner_->SetSettings(dcb);
}

bool RecordingLine::SetTimeouts(const LineTimeouts& timeouts) {
  recorder_->Add("timeouts");
  return inner_->SetTimeouts(timeouts);
}

bool RecordingLine::Purge(unsigned what) {
  const bool in = what & kPurgeInput, out = what & kPurgeOutput;
  recorder_->Add(in && out ? "purge in+out" : in ? "purge in" : "purge out");
  return inner_->Purge(what);
}

bool RecordingLine::SetModemLine(ModemLine line, bool on) {
  recorder_->Add(std::string(line == ModemLine::kRts ? "rts " : "dtr ") + (on ? "1" : "0"));
  return inner_->SetModemLine(line, on);
}

LineStatus RecordingLine::ClearErrors() {
  LineStatus status = inner_->ClearErrors();
  std::lock_guard lock(recorder_->mutex_);
  // The exchange hands injected bits out once; the next call reports only the inner line's errors.
  status.errors |= std::exchange(recorder_->injected_errors_, 0);
  return status;
}

std::int32_t RecordingLine::Write(const void* bytes, std::int32_t count) {
  {
    // Entry and thread id go in under one lock, so concurrent writes cannot pair them wrongly.
    std::unique_lock lock(recorder_->mutex_);
    recorder_->log_.push_back("write " + std::to_string(count));
    recorder_->writers_.push_back(std::this_thread::get_id());
    // With nth = 2 the first write counts down to 1 and the second to 0, which injects the bits;
    // at 0 the countdown is off.
    if (recorder_->errors_on_write_ > 0 && --recorder_->errors_on_write_ == 0) {
      recorder_->injected_errors_ |= recorder_->errors_on_write_bits_;
    }
    recorder_->changed_.notify_all();
    // Waiting releases the mutex, so the test can still read the log and lift the hold.
    // fail_writes_ is read afterwards, so a failure set during the hold applies to this write.
    recorder_->changed_.wait(lock, [&] { return !recorder_->hold_writes_; });
    if (recorder_->fail_writes_)
      return -1;
  }
  return inner_->Write(bytes, count);
}

bool RecordingLine::Drain() {
  recorder_->Add("drain");
  return inner_->Drain();
}

LineFactory RecordingLineFactory(std::shared_ptr<LineRecorder> recorder) {
  return [recorder = std::move(recorder)] {
    return std::make_unique<RecordingLine>(CreateSystemLine(), recorder);
  };
}

}  // namespace tunedeck
