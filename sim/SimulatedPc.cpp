// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/SimulatedPc.h"

#include <array>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "base/ChipAddress.h"
#include "sim/DownloadKernel.h"
#include "sim/I2CSlave.h"
#include "sim/VcdTrace.h"

namespace pelicoro::sim {

namespace {

// LPT1, LPT2, LPT3: data at the base, status at base + 1, control at base + 2.
constexpr std::array<std::uint16_t, 3> kPortBases = {0x378, 0x278, 0x3BC};

constexpr std::uint8_t kSclDrive = 0x80;  // data bit 7 pulls SCL low
constexpr std::uint8_t kSdaDrive = 0x40;  // data bit 6 pulls SDA low
constexpr std::uint8_t kSclSense = 0x20;  // status bit 5: SCL level
constexpr std::uint8_t kSdaSense = 0x40;  // status bit 6: SDA level
// Status inputs with nothing on them float high: bits 0 to 2 (unused), nError (bit 3) and
// Select (bit 4); Busy (bit 7) is inverted by the port, so its floating pin reads 0.
constexpr std::uint8_t kStatusBase = 0x1F;
// A port without the adapter: PError and nAck float high as well.
constexpr std::uint8_t kStatusFloating = kStatusBase | kSclSense | kSdaSense;

enum class Register { Data, Status, Control };

struct PortRef {
    int index = -1;  // which of the three ports; -1: none of them
    Register reg = Register::Data;
};

PortRef Lookup(std::uint16_t port) {
    for (int i = 0; i < static_cast<int>(kPortBases.size()); ++i) {
        const auto base = kPortBases[static_cast<std::size_t>(i)];
        if (port >= base && port <= base + 2)
            return {i, static_cast<Register>(port - base)};
    }
    return {};
}

int AdapterIndex(std::uint16_t base) {
    for (std::size_t i = 0; i < kPortBases.size(); ++i) {
        if (kPortBases[i] == base)
            return static_cast<int>(i);
    }
    return -1;
}

// The adapter's port is checked before the board opens its flash file.
SimOptions WithAdapterPort(SimOptions options) {
    if (AdapterIndex(options.adapter_base) < 0) {
        char text[8];
        std::snprintf(text, sizeof text, "0x%X", options.adapter_base);
        throw std::runtime_error(std::string("no parallel port at ") + text +
                                 " for the adapter; the ports are 0x378, 0x278 and 0x3BC");
    }
    return options;
}

}  // namespace

struct SimulatedPc::Impl {
    explicit Impl(SimulatedPc& board_in)
        : board(board_in),
          faults(board.Faults()),
          slave(kChipAddress7, board.Kernel(), board.Wire(), board.BoardClock()),
          adapter_index(AdapterIndex(board.Options().adapter_base)) {
        chip_connected = !faults.no_chip && !faults.unpowered;
        if (!board.Options().trace_file.empty())
            trace = std::make_unique<VcdTrace>(board.Options().trace_file, scl, sda);
    }

    bool Access(std::uint16_t port, std::uint8_t size, PortRef& ref) {
        ++accesses;
        if (faults.fail_port_access == accesses)
            return false;
        if (!open || size != 1)
            return false;
        ref = Lookup(port);
        if (ref.index < 0)
            return false;
        if (ref.index == adapter_index) {
            if (trace)
                trace->BeginAccess();
            SyncChip(board.FollowBoardSwap());
        }
        return true;
    }

    std::uint8_t Status(int index) const {
        if (index != adapter_index)
            return kStatusFloating;
        return static_cast<std::uint8_t>(kStatusBase | (scl ? kSclSense : 0) |
                                         (sda ? kSdaSense : 0));
    }

    // The PC's drive has changed: move the lines one at a time, the data line after a
    // falling clock and before a rising one, so that a write moving both makes no
    // START or STOP that the program did not ask for.
    void Settle(std::uint8_t data) {
        const bool want_scl_low = (data & kSclDrive) != 0;
        const bool want_sda_low = (data & kSdaDrive) != 0;
        if (want_scl_low && !pc_scl_low) {
            pc_scl_low = true;
            Propagate();
        }
        if (want_sda_low != pc_sda_low) {
            pc_sda_low = want_sda_low;
            Propagate();
        }
        if (want_scl_low != pc_scl_low) {
            pc_scl_low = want_scl_low;
            Propagate();
        }
    }

    // Wired-AND of the PC's open collectors and the chip's outputs, until the chip has
    // nothing more to answer to the change (it answers only a falling clock).
    void Propagate() {
        for (;;) {
            // The wire faults: stages on the wrong lines, lines joined, lines that never rise.
            bool scl_pulled = faults.lines_swapped ? pc_sda_low : pc_scl_low;
            bool sda_pulled = faults.lines_swapped ? pc_scl_low : pc_sda_low;
            scl_pulled = scl_pulled || (chip_connected && slave.HoldsSclLow());
            sda_pulled = sda_pulled || (chip_connected && slave.HoldsSdaLow());
            if (faults.lines_shorted)
                scl_pulled = sda_pulled = scl_pulled || sda_pulled;
            const bool dead = faults.no_pullups || faults.unpowered;
            const bool new_scl = !(scl_pulled || faults.scl_stuck_low || dead);
            const bool new_sda = !(sda_pulled || faults.sda_stuck_low || dead);
            if (new_scl == scl && new_sda == sda)
                return;
            scl = new_scl;
            sda = new_sda;
            if (trace)
                trace->Record(scl, sda);
            if (chip_connected)
                slave.Lines(scl, sda);
        }
    }

    // Follows a change of the no-chip fault (a chip that comes back finds the bus as it
    // stands and waits for the next START) and the end of the chip's hold on SCL, which
    // the PC sees at its next access.
    void SyncChip(bool board_in) {
        const bool present = !faults.no_chip && !faults.unpowered && board_in;
        if (present != chip_connected) {
            chip_connected = present;
            slave.Reset(scl, sda);
        }
        Propagate();
    }

    SimulatedPc& board;
    const SimFaults& faults;
    I2CSlave slave;
    std::unique_ptr<VcdTrace> trace;

    struct Registers {
        std::uint8_t data = 0;
        std::uint8_t control = 0;
    };
    std::array<Registers, kPortBases.size()> ports{};
    int adapter_index;
    bool open = false;
    std::string failure;
    std::uint64_t accesses = 0;

    bool pc_scl_low = false;
    bool pc_sda_low = false;
    bool scl = true;
    bool sda = true;
    bool chip_connected = true;
};

SimulatedPc::SimulatedPc(Clock& clock, SimOptions options)
    : SimulatedBoard(clock, WithAdapterPort(std::move(options))),
      impl_(std::make_unique<Impl>(*this)) {
    FollowPins();
}

SimulatedPc::~SimulatedPc() = default;

bool SimulatedPc::InitializeWinIo() {
    if (impl_->faults.driver_refuses) {
        impl_->open = false;
        impl_->failure = "the simulated port driver refused access to the I/O ports";
        return false;
    }
    impl_->failure.clear();
    impl_->open = true;
    return true;
}

bool SimulatedPc::GetPortVal(std::uint16_t port, std::uint32_t* value, std::uint8_t size) {
    PortRef ref;
    if (!impl_->Access(port, size, ref) || value == nullptr)
        return false;
    const auto& regs = impl_->ports[static_cast<std::size_t>(ref.index)];
    switch (ref.reg) {
        case Register::Data:
            *value = regs.data;
            break;
        case Register::Status:
            *value = impl_->Status(ref.index);
            break;
        case Register::Control:
            *value = regs.control;
            break;
    }
    return true;
}

bool SimulatedPc::SetPortVal(std::uint16_t port, std::uint32_t value, std::uint8_t size) {
    PortRef ref;
    if (!impl_->Access(port, size, ref))
        return false;
    auto& regs = impl_->ports[static_cast<std::size_t>(ref.index)];
    const auto byte = static_cast<std::uint8_t>(value & 0xFF);
    switch (ref.reg) {
        case Register::Data:
            regs.data = byte;
            if (ref.index == impl_->adapter_index) {
                // D0..D5 may carry RESET and BM; the chip's pins move before the bus lines.
                FollowPins();
                impl_->Settle(byte);
            }
            break;
        case Register::Status:
            break;  // an input register: the write goes nowhere
        case Register::Control:
            regs.control = byte;
            break;
    }
    return true;
}

void SimulatedPc::ShutdownWinIo() {
    impl_->open = false;
}

std::string SimulatedPc::FailureReason() const {
    return impl_->failure;
}

bool SimulatedPc::CloseTrace(std::string* reason) {
    if (!impl_->trace)
        return true;
    const bool ok = impl_->trace->Close(reason);
    impl_->trace.reset();
    return ok;
}

void SimulatedPc::OnChipReset() {
    if (impl_->chip_connected) {
        impl_->slave.Reset(impl_->scl, impl_->sda);
        impl_->Propagate();
    }
}

std::optional<bool> SimulatedPc::FrontLine(const PinSpec& line) const {
    if (line.kind != PinKind::DataBit || line.data_bit < 0 || line.data_bit > 5)
        return std::nullopt;
    const auto& regs = impl_->ports[static_cast<std::size_t>(impl_->adapter_index)];
    return ((regs.data >> line.data_bit) & 1) != 0;
}

std::uint64_t SimulatedPc::PortAccesses() const {
    return impl_->accesses;
}

bool SimulatedPc::ChipHoldsScl() const {
    return impl_->chip_connected && impl_->slave.HoldsSclLow();
}

bool SimulatedPc::SclLevel() const {
    return impl_->scl;
}

bool SimulatedPc::SdaLevel() const {
    return impl_->sda;
}

}  // namespace pelicoro::sim
