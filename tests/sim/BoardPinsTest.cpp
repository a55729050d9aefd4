// SPDX-License-Identifier: GPL-2.0-or-later
// The simulated board's RESET and BM pins, driven through the program's own pin drivers and
// sequences on each front's host lines (the parallel port's data bits, the serial port's
// DTR/RTS, the board's GPIO lines), and judged by what the chip answers over the front's
// own link.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "link/I2cDevLink.h"
#include "link/ParallelPortLink.h"
#include "link/SerialPort.h"
#include "pins/DataBitPinLine.h"
#include "pins/GpioPinLine.h"
#include "pins/ModemPinLine.h"
#include "pins/PinDriver.h"
#include "pins/Sequence.h"
#include "pins/SequenceRunner.h"
#include "protocol/ChipProtocol.h"
#include "sim/BoardPins.h"
#include "sim/SimRig.h"
#include "sim/SimulatedI2cAdapter.h"
#include "sim/SimulatedPc.h"
#include "sim/SimulatedSerialPort.h"
#include "support/HexFiles.h"
#include "support/ProgramRun.h"
#include "support/RecordingConsole.h"

namespace pelicoro::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

PinSpec Pin(const char* text) {
    Parsed<PinSpec> parsed = ParsePinSpec(text);
    EXPECT_TRUE(parsed.ok()) << text << ": " << parsed.reason;
    return parsed.value.value_or(PinSpec{});
}

// The parallel port's data register through the simulated PC's driver calls, read-modify-
// write as a port driver's shadow would do it.
class PortDataBits final : public DataRegisterBits {
public:
    PortDataBits(PortDriver& driver, std::uint16_t port) : driver_(driver), port_(port) {}

    bool WriteBits(std::uint8_t mask, std::uint8_t values) override {
        std::uint32_t value = 0;
        if (!driver_.GetPortVal(port_, &value, 1))
            return false;
        value = (value & ~std::uint32_t{mask}) | (values & mask);
        return driver_.SetPortVal(port_, value, 1);
    }
    void SetShutdownBits(std::uint8_t /*mask*/, std::uint8_t /*values*/) override {}

private:
    PortDriver& driver_;
    std::uint16_t port_;
};

// One front of the board with the pins the board is told it is wired to, held through the
// program's pin drivers, and the chip reached through the front's link.
class PinFront {
public:
    virtual ~PinFront() = default;
    virtual sim::SimulatedBoard& Board() = 0;
    // The chip answered its identification.
    virtual bool Identify() = 0;
    // The chip accepted a Run command at address 0.
    virtual bool Run() = 0;

    PinDriver& Pins() { return *pins_; }
    PinStatus Play(const Sequence& sequence) {
        return SequenceRunner(*pins_, clock).Play(sequence);
    }

    VirtualClock clock;

protected:
    // The lines named (either may be null), as the program opens them.
    void HoldLines(const char* reset, const char* bm) {
        pins_ = std::make_unique<PinLines>(Line(reset), Line(bm));
    }
    // The lines go before the board they are on: each front's destructor.
    void DropLines() { pins_.reset(); }
    // A data bit or modem line of the front's own.
    virtual std::unique_ptr<PinLine> OwnLine(const PinSpec& pin_spec) = 0;

private:
    std::unique_ptr<PinLine> Line(const char* text) {
        if (text == nullptr)
            return nullptr;
        const PinSpec pin_spec = Pin(text);
        if (pin_spec.kind != PinKind::GpioLine)
            return OwnLine(pin_spec);
        EXPECT_NE(Board().Gpio(), nullptr);
        PinStatus status;
        std::unique_ptr<GpioPinLine> line = GpioPinLine::Open(pin_spec, status, *Board().Gpio());
        EXPECT_TRUE(status.ok) << status.reason;
        return line;
    }

    std::unique_ptr<PinDriver> pins_;
};

class ParallelFront final : public PinFront {
public:
    ParallelFront(sim::SimOptions options, const char* reset, const char* bm)
        : pc_(clock, std::move(options)), link_(pc_, clock), bits_(pc_, 0x378) {
        EXPECT_EQ(link_.Start().kind, Link::StartResult::Kind::Ok);
        link_.bus.DelayTime = -1;
        HoldLines(reset, bm);
    }
    ~ParallelFront() override { DropLines(); }

    sim::SimulatedBoard& Board() override { return pc_; }
    bool Identify() override { return protocol_.CheckChipID() == -1; }
    bool Run() override { return protocol_.RunProgram({0, 0, 0, 0}) == kAck; }

private:
    std::unique_ptr<PinLine> OwnLine(const PinSpec& pin_spec) override {
        return std::make_unique<DataBitPinLine>(pin_spec, bits_);
    }

    sim::SimulatedPc pc_;
    ParallelPortLink link_;
    PortDataBits bits_;
    RecordingConsole console_;
    ChipProtocol protocol_{link_.bus, console_};
};

class I2cDevFront final : public PinFront {
public:
    I2cDevFront(sim::SimOptions options, const char* reset, const char* bm)
        : adapter_(clock, std::move(options)), link_(adapter_.Adapter().device, clock, adapter_) {
        EXPECT_EQ(link_.Start().kind, Link::StartResult::Kind::Ok);
        HoldLines(reset, bm);
    }
    ~I2cDevFront() override { DropLines(); }

    sim::SimulatedBoard& Board() override { return adapter_; }
    bool Identify() override { return protocol_.CheckChipID() == -1; }
    bool Run() override { return protocol_.RunProgram({0, 0, 0, 0}) == kAck; }

private:
    std::unique_ptr<PinLine> OwnLine(const PinSpec& pin_spec) override {
        ADD_FAILURE() << "an i2c-dev adapter has no line " << pin_spec.Text();
        return nullptr;
    }

    sim::SimulatedI2cAdapter adapter_;
    I2cDevLink link_;
    RecordingConsole console_;
    ChipProtocol protocol_{link_.transport, console_};
};

// The serial port is one program's at a time, so the pins and the exchanges share the
// program's own SerialPort: the backspace and its 26 bytes, and a framed packet and its
// reply byte, as the UART kernel's transport sends them.
class SerialFront final : public PinFront {
public:
    SerialFront(sim::SimOptions options, const char* reset, const char* bm)
        : board_(clock, std::move(options)), port_("/dev/ttyUSB0", clock, board_) {
        EXPECT_TRUE(port_.Open(9600).ok());
        HoldLines(reset, bm);
    }
    ~SerialFront() override { DropLines(); }

    sim::SimulatedBoard& Board() override { return board_; }
    sim::SimulatedSerialPort& Serial() { return board_; }
    SerialPort& Port() { return port_; }
    bool Identify() override {
        EXPECT_TRUE(port_.FlushInput().ok());
        const std::uint8_t backspace = 0x08;
        if (!port_.Write(&backspace, 1, 1000).ok())
            return false;
        Bytes id(26);
        std::size_t received = 0;
        return port_.Read(id.data(), id.size(), 1000, received).ok() &&
               std::string(id.begin(), id.begin() + 8) == "ADuC7026";
    }
    bool Run() override {
        const Bytes packet = Frame('R', 0);
        if (!port_.Write(packet.data(), packet.size(), 1000).ok())
            return false;
        std::uint8_t reply = 0;
        std::size_t received = 0;
        return port_.Read(&reply, 1, 1000, received).ok() && reply == kAck;
    }

private:
    std::unique_ptr<PinLine> OwnLine(const PinSpec& pin_spec) override {
        return std::make_unique<ModemPinLine>(pin_spec, port_);
    }

    sim::SimulatedSerialPort board_;
    SerialPort port_;
};

enum class FrontKind { Parallel, I2cDev, Serial };

enum class Wires { AsNamed, None };

// A board wired as the user names its lines (either may be missing), or not wired at all,
// the lines held by the program and put at rest, as the program does first.
std::unique_ptr<PinFront> MakeFront(FrontKind kind, const char* reset, const char* bm,
                                    sim::SimFaults faults = {}, Wires wires = Wires::AsNamed) {
    sim::SimOptions options;
    options.faults = faults;
    if (reset != nullptr && wires == Wires::AsNamed)
        options.reset_wire = Pin(reset);
    if (bm != nullptr && wires == Wires::AsNamed)
        options.bm_wire = Pin(bm);
    std::unique_ptr<PinFront> front;
    switch (kind) {
        case FrontKind::Parallel:
            front = std::make_unique<ParallelFront>(std::move(options), reset, bm);
            break;
        case FrontKind::I2cDev:
            front = std::make_unique<I2cDevFront>(std::move(options), reset, bm);
            break;
        case FrontKind::Serial:
            front = std::make_unique<SerialFront>(std::move(options), reset, bm);
            break;
    }
    EXPECT_TRUE(ReleaseAll(front->Pins()).ok);
    return front;
}

const PinSet kBoth{true, true};

Sequence Entry(PinSet pins = kBoth) {
    return EntrySequence(Before{BeforeMode::Reset, {}}, pins);
}

struct WiredCase {
    const char* name;
    FrontKind front;
    const char* reset;
    const char* bm;
};

void PrintTo(const WiredCase& c, std::ostream* os) {
    *os << c.name;
}

std::string CaseName(const ::testing::TestParamInfo<WiredCase>& info) {
    return info.param.name;
}

// Each kind of line, straight and through an inverter the user named, and the board's GPIO
// lines beside the parallel port too.
const WiredCase kWired[] = {
    {"DataBits", FrontKind::Parallel, "D0", "D1"},
    {"InvertedDataBits", FrontKind::Parallel, "~D5", "~D2"},
    {"GpioBesideTheParallelPort", FrontKind::Parallel, "GPIO17", "GPIO27"},
    {"GpioLines", FrontKind::I2cDev, "gpiochip0:4", "GPIO22"},
    {"InvertedGpioLines", FrontKind::I2cDev, "~GPIO5", "~gpiochip0:6"},
    {"ModemLines", FrontKind::Serial, "dtr", "rts"},
    {"CrossedModemLines", FrontKind::Serial, "rts", "dtr"},
    {"InvertedModemLines", FrontKind::Serial, "~dtr", "~rts"},
};

class WiredBoard : public ::testing::TestWithParam<WiredCase> {
protected:
    std::unique_ptr<PinFront> Make(sim::SimFaults faults = {}) {
        return MakeFront(GetParam().front, GetParam().reset, GetParam().bm, faults);
    }
};

INSTANTIATE_TEST_SUITE_P(Lines, WiredBoard, ::testing::ValuesIn(kWired), CaseName);

TEST_P(WiredBoard, RunsItsProgramUntilTheEntrySequence) {
    auto front = Make();
    EXPECT_FALSE(front->Identify()) << "a wired board comes up running its program";
    EXPECT_TRUE(front->Board().Running());

    ASSERT_TRUE(front->Play(Entry()).ok);
    EXPECT_TRUE(front->Identify());
    EXPECT_FALSE(front->Board().Running());
    // BM goes back high once the loader has answered; the loader stays.
    ASSERT_TRUE(front->Play(AnsweredSequence(kBoth)).ok);
    EXPECT_EQ(front->Board().BmPin(), PinLevel::Released);
    EXPECT_TRUE(front->Identify());
}

TEST_P(WiredBoard, AfterRunOrAResetPulseTheProgramRunsAgain) {
    auto front = Make();
    ASSERT_TRUE(front->Play(Entry()).ok);
    ASSERT_TRUE(front->Identify());
    ASSERT_TRUE(front->Play(AnsweredSequence(kBoth)).ok);
    ASSERT_TRUE(front->Play(AfterSequence(AfterMode::Reset, kBoth)).ok);
    EXPECT_FALSE(front->Identify()) << "a reset with BM released starts the program";
    EXPECT_TRUE(front->Board().Running());

    ASSERT_TRUE(front->Play(Entry()).ok);
    ASSERT_TRUE(front->Identify()) << "the entry sequence works again after the program ran";
    EXPECT_TRUE(front->Run());
    EXPECT_FALSE(front->Identify()) << "after Run the program runs";
    EXPECT_TRUE(front->Board().Running());
}

TEST_P(WiredBoard, HoldKeepsTheChipInResetUntilReleased) {
    auto front = Make();
    ASSERT_TRUE(front->Play(Entry()).ok);
    ASSERT_TRUE(front->Identify());
    ASSERT_TRUE(front->Play(AnsweredSequence(kBoth)).ok);
    ASSERT_TRUE(front->Play(AfterSequence(AfterMode::Hold, kBoth)).ok);
    EXPECT_TRUE(front->Board().HeldInReset());
    EXPECT_FALSE(front->Identify());
    front->Board().ResetChip();  // the button does nothing while RESET is low
    front->clock.SleepMs(5000);
    EXPECT_FALSE(front->Identify());
    EXPECT_TRUE(front->Board().HeldInReset());

    ASSERT_TRUE(front->Pins().Set(ChipPin::Reset, PinLevel::Released).ok);
    EXPECT_FALSE(front->Board().HeldInReset());
    EXPECT_FALSE(front->Identify()) << "let go with BM released, the program runs";
    EXPECT_TRUE(front->Board().Running());
}

// The reset button is a reset like RESET's: with BM wired it samples BM.
TEST_P(WiredBoard, TheResetButtonSamplesBm) {
    auto front = Make();
    front->Board().ResetChip();
    EXPECT_FALSE(front->Identify());
    EXPECT_TRUE(front->Board().Running());

    ASSERT_TRUE(front->Pins().Set(ChipPin::Bm, PinLevel::Asserted).ok);
    front->Board().ResetChip();
    EXPECT_TRUE(front->Identify());
}

// A board wired otherwise than named: the same sequences never reach the loader.
TEST_P(WiredBoard, WrongWiringNeverReachesTheLoader) {
    for (const bool swapped : {true, false}) {
        SCOPED_TRACE(swapped ? "swapped" : "inverted");
        sim::SimFaults faults;
        faults.wires_swapped = swapped;
        faults.wires_inverted = !swapped;
        auto front = Make(faults);
        ASSERT_TRUE(front->Play(Entry()).ok);
        EXPECT_FALSE(front->Identify());
        ASSERT_TRUE(front->Play(AnsweredSequence(kBoth)).ok);
        EXPECT_FALSE(front->Identify());
        front->clock.SleepMs(1000);
        ASSERT_TRUE(front->Play(Entry()).ok);
        EXPECT_FALSE(front->Identify());
    }
}

// Without wires the board is today's: in the loader from the start, the named lines moving
// nothing, silent after Run until the reset button.
class UnwiredBoard : public ::testing::TestWithParam<WiredCase> {};

INSTANTIATE_TEST_SUITE_P(Lines, UnwiredBoard, ::testing::ValuesIn(kWired), CaseName);

TEST_P(UnwiredBoard, TheLinesMoveNothing) {
    auto front = MakeFront(GetParam().front, GetParam().reset, GetParam().bm, {}, Wires::None);
    EXPECT_TRUE(front->Identify());
    ASSERT_TRUE(front->Play(AfterSequence(AfterMode::Hold, kBoth)).ok);
    EXPECT_FALSE(front->Board().HeldInReset());
    EXPECT_TRUE(front->Identify());
    ASSERT_TRUE(front->Play(Entry()).ok);
    ASSERT_TRUE(front->Play(AfterSequence(AfterMode::Reset, kBoth)).ok);
    EXPECT_TRUE(front->Identify());
    EXPECT_TRUE(front->Run());
    EXPECT_FALSE(front->Identify());
    ASSERT_TRUE(front->Play(Entry()).ok);
    EXPECT_FALSE(front->Identify()) << "only the reset button resets an unwired board";
    front->Board().ResetChip();
    EXPECT_TRUE(front->Identify());
}

// With RESET alone wired, a person holds the BM key: the button enters the loader, and a
// pulse of RESET (BM on its pull-up) runs the program.
TEST(BoardPins, WithoutABmLineTheButtonEntersTheLoader) {
    for (const FrontKind kind : {FrontKind::Parallel, FrontKind::I2cDev, FrontKind::Serial}) {
        const char* reset = kind == FrontKind::Parallel ? "D3"
                            : kind == FrontKind::I2cDev ? "GPIO9"
                                                        : "dtr";
        SCOPED_TRACE(reset);
        auto front = MakeFront(kind, reset, nullptr);
        EXPECT_FALSE(front->Identify());
        ASSERT_TRUE(front->Play(Entry({true, false})).ok);
        EXPECT_FALSE(front->Identify()) << "BM high at the reset: the program runs";
        front->Board().ResetChip();
        EXPECT_TRUE(front->Identify());
    }
}

// A new board on the production line comes up as from power-up: running its program until
// the entry sequence.
TEST(BoardPins, ANewBoardRunsItsProgram) {
    sim::SimFaults faults;
    faults.swap_board_ms = 1000;
    auto front = MakeFront(FrontKind::Parallel, "D0", "D1", faults);
    ASSERT_TRUE(front->Play(Entry()).ok);
    ASSERT_TRUE(front->Identify());
    front->clock.SleepMs(2500);
    EXPECT_FALSE(front->Identify());
    EXPECT_EQ(front->Board().BoardsSwapped(), 1u);
    EXPECT_TRUE(front->Board().Running());
    ASSERT_TRUE(front->Play(Entry()).ok);
    EXPECT_TRUE(front->Identify());
}

// Opening a serial port turns DTR and RTS on, so DTR wired straight holds RESET from the
// open until the program lets it go; the close turns them off again.
TEST(BoardPins, ASerialPortHoldsResetFromItsOpen) {
    TempDir dir;
    sim::SimOptions options;
    options.reset_wire = Pin("dtr");
    options.bm_wire = Pin("rts");
    options.trace_file = dir.Path("bytes.log");
    VirtualClock clock;
    sim::SimulatedSerialPort board(clock, options);
    EXPECT_FALSE(board.HeldInReset());
    EXPECT_TRUE(board.Running());
    {
        SerialPort port("/dev/ttyUSB0", clock, board);
        ASSERT_TRUE(port.Open(9600).ok());
        EXPECT_TRUE(board.HeldInReset());
        EXPECT_EQ(board.BmPin(), PinLevel::Asserted);
        ModemLines lines;
        ASSERT_TRUE(port.GetModemLines(lines).ok());
        EXPECT_TRUE(lines.dtr);
        EXPECT_TRUE(lines.rts);

        // RESET let go first, with BM still low: the loader starts, and wants its backspace.
        ModemPinLine reset(Pin("dtr"), port);
        ASSERT_TRUE(reset.Drive(PinLevel::Released).ok);
        EXPECT_FALSE(board.HeldInReset());
        EXPECT_FALSE(board.Running());
        EXPECT_EQ(board.LoaderBaud(), 0u);
        ASSERT_TRUE(port.GetModemLines(lines).ok());
        EXPECT_FALSE(lines.dtr);
        EXPECT_TRUE(lines.rts);
    }
    EXPECT_EQ(board.ResetPin(), PinLevel::Released);
    EXPECT_EQ(board.BmPin(), PinLevel::Released);

    SerialPort again("/dev/ttyUSB0", clock, board);
    ASSERT_TRUE(again.Open(9600).ok());
    EXPECT_TRUE(board.HeldInReset()) << "each open raises DTR again";
    again.Close();
    EXPECT_FALSE(board.HeldInReset());
    EXPECT_TRUE(board.Running()) << "out of reset with RTS off: BM high";

    // The byte log has a line for each change of the pins, in order.
    ASSERT_TRUE(board.CloseTrace());
    std::vector<std::string> changes;
    std::istringstream log(ReadFile(options.trace_file));
    for (std::string line; std::getline(log, line);) {
        const std::size_t at = line.find(" pins ");
        if (at != std::string::npos)
            changes.push_back(line.substr(at + 1));
    }
    const std::vector<std::string> expected = {"pins RESET low BM low", "pins RESET high BM low",
                                               "pins RESET high BM high", "pins RESET low BM low",
                                               "pins RESET high BM high"};
    EXPECT_EQ(changes, expected);
}

// A pin takes its level from the host line: the inverse of HostValue, turned around by each
// inverter, and released when nobody drives the line.
struct LevelCase {
    const char* line;
    bool extra_inverter;
    std::optional<bool> host_value;
    PinLevel level;
};

class LevelFromHostTest : public ::testing::TestWithParam<LevelCase> {};

TEST_P(LevelFromHostTest, FollowsTheLineThroughItsInverters) {
    const LevelCase& c = GetParam();
    EXPECT_EQ(sim::LevelFromHost(Pin(c.line), c.extra_inverter, c.host_value), c.level);
}

void PrintTo(const LevelCase& c, std::ostream* os) {
    *os << c.line << (c.extra_inverter ? " with an inverter more" : "") << ", host "
        << (c.host_value ? (*c.host_value ? "1" : "0") : "undriven");
}

constexpr PinLevel kLow = PinLevel::Asserted;
constexpr PinLevel kHigh = PinLevel::Released;

INSTANTIATE_TEST_SUITE_P(
    Lines, LevelFromHostTest,
    ::testing::Values(LevelCase{"D0", false, true, kLow}, LevelCase{"D0", false, false, kHigh},
                      LevelCase{"~D0", false, true, kHigh}, LevelCase{"D0", true, true, kHigh},
                      LevelCase{"~D0", true, true, kLow}, LevelCase{"dtr", false, true, kLow},
                      LevelCase{"~rts", false, true, kHigh}, LevelCase{"GPIO3", false, false, kLow},
                      LevelCase{"GPIO3", false, true, kHigh},
                      LevelCase{"~gpiochip0:3", false, true, kLow},
                      LevelCase{"GPIO3", true, true, kLow},
                      LevelCase{"D0", false, std::nullopt, kHigh},
                      LevelCase{"~dtr", false, std::nullopt, kHigh},
                      LevelCase{"GPIO3", true, std::nullopt, kHigh}));

TEST(BoardPins, SwappedWiresExchangeTheLines) {
    sim::SimOptions options;
    options.reset_wire = Pin("D0");
    options.bm_wire = Pin("~D1");
    options.faults.wires_inverted = true;
    sim::BoardWiring wiring = sim::BoardWiring::Of(options);
    EXPECT_EQ(wiring.reset, options.reset_wire);
    EXPECT_TRUE(wiring.extra_inverter);
    options.faults.wires_swapped = true;
    wiring = sim::BoardWiring::Of(options);
    EXPECT_EQ(wiring.reset, options.bm_wire);
    EXPECT_EQ(wiring.bm, options.reset_wire);
    options.bm_wire.reset();
    wiring = sim::BoardWiring::Of(options);
    EXPECT_FALSE(wiring.reset.has_value()) << "RESET is left on its pull-up";
    EXPECT_EQ(wiring.Line(ChipPin::Bm), options.reset_wire);
}

}  // namespace
}  // namespace pelicoro::test
