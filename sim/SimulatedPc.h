// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/Clock.h"
#include "link/PortDriver.h"
#include "sim/SimOptions.h"
#include "sim/SimulatedBoard.h"

namespace pelicoro::sim {

// A PC with three parallel ports, the two-transistor adapter on one of them and the
// simulated board behind it: the port-register front of SimulatedBoard, which holds the chip,
// its flash file, the faults, the reset button and the counters. It is a port driver like
// any other. The I2C slave follows the lines edge by edge. The trace is a VCD of SCL and SDA
// (VcdTrace), flushed and closed by CloseTrace, or on destruction.
//
// The faults show on the port: driver_refuses makes InitializeWinIo fail, fail_port_access
// makes the k-th GetPortVal/SetPortVal call fail, no_chip and swap_board_ms leave the bus
// unanswered; the wire faults (scl_stuck_low to unpowered) change what the lines read
// back; the rest are the chip's (see SimFaults).
//
// Data bits D0 to D5 of the adapter's port can carry the chip's RESET and BM (reset_wire,
// bm_wire), each through a transistor stage: a set bit pulls its pin low. The register holds
// its bits whether or not a program has the port, so its lines are always driven.
class SimulatedPc final : public PortDriver, public SimulatedBoard {
public:
    // Throws std::runtime_error for an adapter_base that is no parallel port (before the
    // flash file is touched), as SimulatedBoard does, or for a trace file that cannot be
    // created.
    explicit SimulatedPc(Clock& clock, SimOptions options = {});
    ~SimulatedPc() override;

    bool InitializeWinIo() override;
    bool GetPortVal(std::uint16_t port, std::uint32_t* value, std::uint8_t size) override;
    bool SetPortVal(std::uint16_t port, std::uint32_t value, std::uint8_t size) override;
    void ShutdownWinIo() override;
    std::string FailureReason() const override;

    bool CloseTrace(std::string* reason = nullptr) override;

    // What crossed the wire, for tests.
    std::uint64_t PortAccesses() const;  // GetPortVal and SetPortVal calls so far

    // The wire levels of the adapter's lines (true: high).
    bool SclLevel() const;
    // True while the chip holds SCL low (clock stretching).
    bool ChipHoldsScl() const;
    bool SdaLevel() const;

private:
    void OnChipReset() override;
    std::optional<bool> FrontLine(const PinSpec& line) const override;

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace pelicoro::sim
