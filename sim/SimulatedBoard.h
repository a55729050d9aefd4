// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "pins/PinSpec.h"
#include "sim/ChipWire.h"
#include "sim/SimOptions.h"

namespace pelicoro {
class GpioSystem;
}

namespace pelicoro::sim {

class BoardGpio;
class DownloadKernel;
class FlashImageFile;
class PacketKernel;

// An ADuC7026 board with its download kernel, whatever wire reaches it: the kernel's packets
// and its user flash (PacketKernel), reached through its I2C side (DownloadKernel) or its
// UART loader, the flash image file, the faults (with PELICORO_SIM_FAULTS applied, see
// SimOptions.h), the chip's reset button, the production line's board swaps, the chip's
// wire (its counters and transaction log) and the end of a run. A wire front (the PC's port
// registers, the i2c-dev system calls, ...) derives from it and adds only how bytes reach
// the chip, the host lines it carries and its own trace.
//
// The chip's RESET and BM pins hang on the host lines the options name (reset_wire,
// bm_wire), through the board's own GPIO lines or the front's (data bits, modem lines).
// With neither named the board starts in its download kernel and only the reset button
// resets it. With one named it is the chip: it starts (and a new board of swap_board_ms
// starts) running its program, with the kernel silent; RESET low holds it in reset, where
// nothing of it answers on any wire; RESET rising samples BM: low enters the download kernel
// afresh, high runs the program. The pins follow the lines at each change a front sees; a
// change of the wiring faults counts from the next one.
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
    // the bus starts afresh. With BM wired the reset samples it as RESET's rising edge does
    // (released: the program runs); with BM unwired a person holds the BM key, so the kernel
    // answers. While RESET is held low the button changes nothing.
    void ResetChip();
    bool Running() const;  // the user program runs; the kernel is silent
    // RESET is held low: the chip does nothing.
    bool HeldInReset() const;
    // The chip's pins as the host lines bring them now (Released without a wire).
    PinLevel ResetPin() const { return reset_pin_; }
    PinLevel BmPin() const { return bm_pin_; }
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
    // The value the host gives one of the front's own lines (a data bit, a modem line), in
    // HostValue's terms; none when the front has no such line or nobody drives it. The
    // board's GPIO lines are the board's.
    virtual std::optional<bool> FrontLine(const PinSpec& /*line*/) const { return std::nullopt; }
    // A host line may have changed: the chip's pins follow, with what their edges do. A
    // front calls it after each change of its lines, and once it is made.
    void FollowPins();
    // The chip's pins have new levels (only with a wire), for the front's trace.
    virtual void OnPinsChanged(PinLevel /*reset*/, PinLevel /*bm*/) {}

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
    PinLevel PinFromLines(ChipPin pin) const;
    // The chip comes out of reset: BM low enters the kernel, high runs the program.
    void StartFromReset(PinLevel bm);

    Clock& clock_;
    SimOptions options_;
    std::unique_ptr<PacketKernel> chip_;
    std::unique_ptr<DownloadKernel> kernel_;
    ChipWire wire_;
    std::unique_ptr<FlashImageFile> flash_file_;
    std::unique_ptr<BoardGpio> gpio_;
    bool wired_ = false;  // RESET or BM has a host line
    PinLevel reset_pin_ = PinLevel::Released;
    PinLevel bm_pin_ = PinLevel::Released;

    bool board_out_ = false;  // swap_board_ms has taken the board away
    std::uint64_t packets_seen_ = 0;
    std::int64_t idle_since_us_ = 0;
    std::uint64_t boards_swapped_ = 0;
};

}  // namespace pelicoro::sim
