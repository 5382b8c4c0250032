#pragma once
// BusTest: a virtual device on a pseudo-terminal, the serial component opened on it with the
// bus's line settings (time-out 100 ms, no settle pauses), and the bus the device sequences
// talk through. A fixture's SetUp calls Connect with the device it wants.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "core/device/device_bus.h"
#include "core/serial/comm_x.h"
#include "sim/virtual_device.h"

namespace tunedeck::testing {

class BusTest : public ::testing::Test {
 protected:
  // Starts the device of `options` and opens the bus on it, closing any there was before.
  void Connect(const DeviceOptions& options) {
    Disconnect();
    device_ = std::make_unique<VirtualDevice>(options);
    const std::string path = device_->Start();
    comm_ = std::make_unique<TCommX>();
    comm_->SetPortResolver([path](std::int32_t) { return std::optional<std::string>(path); });
    SetBusLine(*comm_, 100);
    comm_->SetSettlePauses(false);
    comm_->Open();
    bus_ = std::make_unique<DeviceBus>(*comm_, path);
  }
  void Disconnect() {
    bus_.reset();
    if (comm_) {
      comm_->Close();
    }
    if (device_) {
      device_->Stop();
    }
  }
  void TearDown() override { Disconnect(); }

  std::unique_ptr<VirtualDevice> device_;
  std::unique_ptr<TCommX> comm_;
  std::unique_ptr<DeviceBus> bus_;
};

}  // namespace tunedeck::testing
