// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "sim/ChipWire.h"
#include "sim/SimOptions.h"

namespace pelicoro {
class GpioSystem;
}

namespace pelicoro::sim {

class DownloadKernel;
class FlashImageFile;
class PacketKernel;

// An ADuC7026 board with its download kernel, whatever wire reaches it: the kernel's packets
// and its user flash (PacketKernel), reached through its I2C side (DownloadKernel) or its
// UART loader, the flash image file, the faults (with PELICORO_SIM_FAULTS applied, see
// SimOptions.h), the chip's reset button, the production line's board swaps, the chip's
// wire (its counters and transaction log) and the end of a run. A wire front (the PC's port
// registers, the i2c-dev system calls, ...) derives from it and adds only how bytes reach
// the chip and its own trace.
//
// The chip's busy times are measured on the clock. The flash file is checked and locked
// when the board is made (before the chip is touched), held locked for its lifetime and
// written only by SaveFlash, never on destruction.
class SimulatedBoard {
public:
    // Throws std::runtime_error for a flash file that cannot be used (FlashImageFile says
    // why) or a PELICORO_SIM_FAULTS that does not parse.
    SimulatedBoard(Clock& clock, SimOptions options);
    virtual ~SimulatedBoard();
    SimulatedBoard(const SimulatedBoard&) = delete;
    SimulatedBoard& operator=(const SimulatedBoard&) = delete;

    SimFaults& Faults() { return options_.faults; }
    // The chip's user flash (offset 0 = load offset 0).
    const std::array<std::uint8_t, kUserFlashSize>& Flash() const;
    std::array<std::uint8_t, kUserFlashSize>& MutableFlash();

    // Replaces the flash image file named in the options, if any, with the flash as it now
    // stands. Returns false on failure, the reason in *reason; the file then keeps its
    // earlier content.
    bool SaveFlash(std::string* reason = nullptr);
    // Ends the front's trace, if any: the rest is written and the file closed. Returns
    // false when the trace could not be written completely, the reason in *reason. Nothing
    // more is traced afterwards.
    virtual bool CloseTrace(std::string* reason = nullptr);
    // The end of a run: the flash saved and the trace closed, each problem a line.
    std::vector<std::string> Finish();

    // The chip's reset button: the kernel answers again after a run, and the chip's side of
    // the bus starts afresh.
    void ResetChip();
    bool Running() const;  // the user program runs; the kernel is silent
    // The board's GPIO lines as the kernel's GPIO character device shows them (a simulated
    // gpiochip0 beside whichever front reaches the chip), for RESET and BM wired to GPIO
    // lines; null where there is no GPIO (Windows).
    GpioSystem* Gpio();
    // Boards swap_board_ms has put in place so far.
    std::uint64_t BoardsSwapped() const { return boards_swapped_; }

    // The transactions as the chip saw them, for tests.
    const std::vector<SimTransaction>& Transactions() const { return wire_.Transactions(); }
    void ClearTransactions() { wire_.ClearTransactions(); }

    // Counters the 1-based faults refer to, since construction.
    std::uint64_t BytesReceived() const {
        return wire_.BytesReceived();
    }                                     // address bytes
                                          // included (nack_byte)
    std::uint64_t FramedPackets() const;  // requests other than identification (refuse_packet)
    std::uint64_t BitsOnWire() const {
        return wire_.BitsOnWire();
    }                                          // data and address bits,
                                               // either way (flip_bit)
    std::uint64_t AcknowledgedBytes() const {  // acknowledged bytes, either way (hold_scl)
        return wire_.AcknowledgedBytes();
    }

protected:
    // The chip's reset has reached the front's part of the chip (its bus logic).
    virtual void OnChipReset() {}

    // Follows swap_board_ms at a moment the front looks at the board: an idle board goes,
    // and later a new one comes. False while no board is in place.
    bool FollowBoardSwap();

    Clock& BoardClock() const { return clock_; }
    const SimOptions& Options() const { return options_; }
    // The chip's packets and flash, whatever side of the kernel reaches them.
    PacketKernel& Chip() { return *chip_; }
    const PacketKernel& Chip() const { return *chip_; }
    // The kernel's I2C side.
    DownloadKernel& Kernel() { return *kernel_; }
    const DownloadKernel& Kernel() const { return *kernel_; }
    ChipWire& Wire() { return wire_; }
    const ChipWire& Wire() const { return wire_; }

private:
    Clock& clock_;
    SimOptions options_;
    std::unique_ptr<PacketKernel> chip_;
    std::unique_ptr<DownloadKernel> kernel_;
    ChipWire wire_;
    std::unique_ptr<FlashImageFile> flash_file_;

    bool board_out_ = false;  // swap_board_ms has taken the board away
    std::uint64_t packets_seen_ = 0;
    std::int64_t idle_since_us_ = 0;
    std::uint64_t boards_swapped_ = 0;
};

}  // namespace pelicoro::sim
