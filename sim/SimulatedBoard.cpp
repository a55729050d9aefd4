// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/SimulatedBoard.h"

#include <utility>

#include "sim/BoardGpio.h"
#include "sim/BoardPins.h"
#include "sim/DownloadKernel.h"
#include "sim/FlashImageFile.h"
#include "sim/PacketKernel.h"

namespace pelicoro::sim {

SimulatedBoard::SimulatedBoard(Clock& clock, SimOptions options)
    : clock_(clock),
      options_(std::move(options)),
      chip_(std::make_unique<PacketKernel>(clock_, options_.faults, options_.id_text)),
      kernel_(std::make_unique<DownloadKernel>(*chip_)),
      wire_(options_.faults, options_.transaction_log_limit) {
    ApplyFaultsFromEnvironment(options_.faults);
    if (!options_.flash_file.empty()) {
        flash_file_ = std::make_unique<FlashImageFile>(options_.flash_file, kUserFlashSize);
        flash_file_->Load(kernel_->Flash().data());
    }
    idle_since_us_ = clock_.NowUs();
    gpio_ = MakeBoardGpio([this] { FollowPins(); });
    wired_ = options_.reset_wire.has_value() || options_.bm_wire.has_value();
    // A chip with a wire comes up as after power-on: the program in its flash runs (the
    // front's own lines join at its FollowPins).
    if (wired_)
        chip_->StartProgram();
    FollowPins();
}

SimulatedBoard::~SimulatedBoard() = default;

const std::array<std::uint8_t, kUserFlashSize>& SimulatedBoard::Flash() const {
    return kernel_->Flash();
}

std::array<std::uint8_t, kUserFlashSize>& SimulatedBoard::MutableFlash() {
    return kernel_->Flash();
}

bool SimulatedBoard::SaveFlash(std::string* reason) {
    if (!flash_file_)
        return true;
    if (flash_file_->Save(kernel_->Flash().data(), options_.faults.flash_disk_full))
        return true;
    if (reason != nullptr)
        *reason = flash_file_->Error();
    return false;
}

bool SimulatedBoard::CloseTrace(std::string* /*reason*/) {
    return true;  // a board without a front has no trace
}

std::vector<std::string> SimulatedBoard::Finish() {
    std::vector<std::string> problems;
    std::string reason;
    if (!SaveFlash(&reason))
        problems.push_back(reason);
    if (!CloseTrace(&reason))
        problems.push_back(reason);
    return problems;
}

GpioSystem* SimulatedBoard::Gpio() {
    return gpio_ ? &gpio_->System() : nullptr;
}

void SimulatedBoard::ResetChip() {
    if (chip_->HeldInReset())
        return;
    // Without a BM line the button is pressed with the BM key held.
    const bool bm_wired = BoardWiring::Of(options_).bm.has_value();
    StartFromReset(bm_wired ? PinFromLines(ChipPin::Bm) : PinLevel::Asserted);
}

bool SimulatedBoard::HeldInReset() const {
    return chip_->HeldInReset();
}

PinLevel SimulatedBoard::PinFromLines(ChipPin pin) const {
    const BoardWiring wiring = BoardWiring::Of(options_);
    const std::optional<PinSpec>& line = wiring.Line(pin);
    if (!line)
        return PinLevel::Released;  // the pin's pull-up
    const std::optional<bool> value = line->kind == PinKind::GpioLine
                                          ? (gpio_ ? gpio_->Value(*line) : std::nullopt)
                                          : FrontLine(*line);
    return LevelFromHost(*line, wiring.extra_inverter, value);
}

void SimulatedBoard::StartFromReset(PinLevel bm) {
    kernel_->Reset();
    if (bm == PinLevel::Released)
        chip_->StartProgram();
    OnChipReset();
}

void SimulatedBoard::FollowPins() {
    if (!wired_)
        return;
    const PinLevel reset = PinFromLines(ChipPin::Reset);
    const PinLevel bm = PinFromLines(ChipPin::Bm);
    if (reset == reset_pin_ && bm == bm_pin_)
        return;
    reset_pin_ = reset;
    bm_pin_ = bm;
    OnPinsChanged(reset, bm);
    const bool held = reset == PinLevel::Asserted;
    if (held == chip_->HeldInReset())
        return;
    if (held) {
        // What the chip was doing stops, and its side of every wire lets go.
        kernel_->Reset();
        chip_->HoldInReset(true);
        OnChipReset();
    } else {
        chip_->HoldInReset(false);
        StartFromReset(bm);
    }
}

bool SimulatedBoard::Running() const {
    return kernel_->Running();
}

std::uint64_t SimulatedBoard::FramedPackets() const {
    return kernel_->FramedPackets();
}

bool SimulatedBoard::FollowBoardSwap() {
    const std::int32_t ms = options_.faults.swap_board_ms;
    if (ms <= 0)
        return !board_out_;
    const std::int64_t now = clock_.NowUs();
    if (kernel_->FramedPackets() != packets_seen_) {
        packets_seen_ = kernel_->FramedPackets();
        idle_since_us_ = now;
    }
    const std::int64_t span_us = std::int64_t{ms} * 1000;
    const std::int64_t idle_us = now - idle_since_us_;
    if (idle_us >= 2 * span_us) {
        kernel_->Reset();
        kernel_->Flash().fill(0xFF);
        // A board with a wire comes up as after power-on (held in reset while RESET is low,
        // it samples BM when let go).
        if (wired_)
            chip_->StartProgram();
        board_out_ = false;
        idle_since_us_ = now;
        ++boards_swapped_;
    } else if (idle_us >= span_us) {
        board_out_ = true;
    }
    return !board_out_;
}

}  // namespace pelicoro::sim
