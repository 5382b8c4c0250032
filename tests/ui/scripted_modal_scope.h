#pragma once
// Installs a ScriptedModal for the length of a scope: an unanswered interaction fails the test,
// and so does an answer still queued when the scope ends. The previous seam comes back after.
#include <gtest/gtest.h>

#include <memory>

#include "ui/scripted_modal.h"

namespace tunedeck::testing {

class ScopedScriptedModal {
 public:
  ScopedScriptedModal() {
    auto seam = std::make_unique<ScriptedModal>(
        [](const QString& message) { ADD_FAILURE() << message.toStdString(); });
    seam_ = seam.get();
    previous_ = SetModal(std::move(seam));
  }
  ~ScopedScriptedModal() {
    EXPECT_EQ(seam_->PendingAnswers(), 0u) << "answers queued but never asked for";
    SetModal(std::move(previous_));
  }
  ScopedScriptedModal(const ScopedScriptedModal&) = delete;
  ScopedScriptedModal& operator=(const ScopedScriptedModal&) = delete;

  ScriptedModal& operator*() const { return *seam_; }
  ScriptedModal* operator->() const { return seam_; }

 private:
  ScriptedModal* seam_ = nullptr;
  std::unique_ptr<ModalSeam> previous_;
};

}  // namespace tunedeck::testing
