// SPDX-License-Identifier: GPL-2.0-or-later
// The chip's RESET and BM lines as each kind of port holds them: the lines it offers, the
// ones it refuses and why, the pins released as soon as the lines are held, and the
// parallel port's shutdown byte with the configured bits left released.

#include "ports/PortPins.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/Clock.h"
#include "pins/SequenceRunner.h"
#include "ports/ParallelPorts.h"
#include "support/FakePortDriver.h"
#include "support/RecordingConsole.h"
#ifndef _WIN32
#include "operations/DownloadMode.h"
#include "operations/Session.h"
#include "ports/I2cDevPorts.h"
#include "ports/SerialPorts.h"
#include "sim/SimulatedI2cAdapter.h"
#include "sim/SimulatedPc.h"
#include "sim/SimulatedSerialPort.h"
#include "support/FakeGpioSystem.h"
#include "support/FakeSerialSystem.h"
#endif

namespace pelicoro {
namespace {

using test::FakePortDriver;
using test::RecordingConsole;

constexpr std::uint16_t kData = 0x378;
constexpr std::uint16_t kStatus = 0x379;

PinRequest Request(const char* reset, const char* bm, AfterMode after = AfterMode::None) {
    PinRequest request;
    if (reset != nullptr)
        request.reset = *ParsePinSpec(reset).value;
    if (bm != nullptr)
        request.bm = *ParsePinSpec(bm).value;
    request.before = DefaultBefore(request.Pins());
    request.after = after;
    return request;
}

// The parallel port over registers of its own: the data register as an older program's
// shutdown left it (255), both bus lines reading high.
class ParallelPins {
public:
    explicit ParallelPins(const PinRequest& request, GpioSystem* gpio = nullptr) {
        driver.registers[kData] = 0xFF;
        driver.read_value = [this](std::uint16_t port) {
            return port == kStatus ? 0x60u : driver.registers[port];
        };
        port = OpenParallelPortOn(
            driver, "lpt1", clock, [](BitBangI2C&, const Clock&) { return BusCosts{}; }, request,
            gpio);
    }
    // The data register's last write.
    std::uint32_t LastDataWrite() const {
        for (auto call = driver.calls.rbegin(); call != driver.calls.rend(); ++call) {
            if (call->kind == FakePortDriver::Call::Kind::Set && call->port == kData)
                return call->value;
        }
        return 0x100;
    }

    VirtualClock clock;
    FakePortDriver driver;
    std::unique_ptr<OpenedPort> port;
};

TEST(ParallelPortPinsTest, DataBitsAreHeldAndReleasedAtTheStartWithoutTouchingSdaOrScl) {
    ParallelPins parallel(Request("D0", "D1"));
    EXPECT_EQ(parallel.port->Pins(), nullptr);  // not before the start
    RecordingConsole console;
    ASSERT_EQ(StartPort(*parallel.port, console).kind, Link::StartResult::Kind::Ok);
    PinDriver* pins = parallel.port->Pins();
    ASSERT_NE(pins, nullptr);
    EXPECT_TRUE(pins->Has(ChipPin::Reset));
    EXPECT_TRUE(pins->Has(ChipPin::Bm));
    // SCL and SDA released by the start (bits 7 and 6 clear), then both pins: D0 and D1 clear.
    EXPECT_EQ(parallel.driver.registers[kData], 0x3Cu);

    // Asserting a pin sets its bit alone, with SDA pulled low meanwhile (bit 6 set).
    parallel.driver.registers[kData] = 0x40 | 0x3C;
    ASSERT_TRUE(pins->Set(ChipPin::Bm, PinLevel::Asserted).ok);
    EXPECT_EQ(parallel.driver.registers[kData], 0x40u | 0x3Cu | 0x02u);
    ASSERT_TRUE(pins->Set(ChipPin::Reset, PinLevel::Asserted).ok);
    ASSERT_TRUE(pins->Set(ChipPin::Bm, PinLevel::Released).ok);
    EXPECT_EQ(parallel.driver.registers[kData], 0x40u | 0x3Cu | 0x01u);
}

TEST(ParallelPortPinsTest, WithoutPinsTheShutdownStillWrites255) {
    ParallelPins parallel(Request(nullptr, nullptr));
    RecordingConsole console;
    ASSERT_EQ(StartPort(*parallel.port, console).kind, Link::StartResult::Kind::Ok);
    EXPECT_EQ(parallel.port->Pins(), nullptr);
    // The start's writes are the two line releases alone.
    EXPECT_EQ(parallel.driver.registers[kData], 0x3Fu);
    parallel.port->GetLink().Stop();
    EXPECT_EQ(parallel.LastDataWrite(), 255u);
}

// Refused for its RESET line, the port still releases BM's data bit and its shutdown keeps
// it released.
TEST(ParallelPortPinsTest, ARefusedLineLeavesTheOtherReleased) {
    ParallelPins parallel(Request("rts", "D1"));
    RecordingConsole console;
    const Link::StartResult start = StartPort(*parallel.port, console);
    ASSERT_EQ(start.kind, Link::StartResult::Kind::Refused);
    EXPECT_NE(start.reason.find("rts"), std::string::npos) << start.reason;
    EXPECT_EQ(parallel.port->Pins(), nullptr);
    EXPECT_EQ(parallel.LastDataWrite(), 0xFDu);  // the shutdown: 255 without D1
    EXPECT_EQ(parallel.driver.calls.back().kind, FakePortDriver::Call::Kind::Shutdown);
}

struct ShutdownCase {
    const char* label;
    const char* reset;
    const char* bm;
    AfterMode after;
    std::uint32_t shutdown;  // the data register's value at rest
};

// Written out: 255 with the pins' bits as their final level says.
const ShutdownCase kShutdownCases[] = {
    {"BothReleased", "D0", "D2", AfterMode::None, 0xFA},
    {"InvertedResetReleasedIsSet", "~D0", "D2", AfterMode::None, 0xFB},
    {"HoldKeepsResetAsserted", "D0", "D2", AfterMode::Hold, 0xFB},
    {"RunReleasesBoth", "D4", "D5", AfterMode::Run, 0xCF},
    {"ResetOnly", "D3", nullptr, AfterMode::Reset, 0xF7},
};

class ParallelShutdownTest : public ::testing::TestWithParam<ShutdownCase> {};

TEST_P(ParallelShutdownTest, TheShutdownLeavesThePinsAtTheirFinalLevel) {
    const ShutdownCase& c = GetParam();
    ParallelPins parallel(Request(c.reset, c.bm, c.after));
    RecordingConsole console;
    ASSERT_EQ(StartPort(*parallel.port, console).kind, Link::StartResult::Kind::Ok);
    ASSERT_NE(parallel.port->Pins(), nullptr);
    {
        // A job that ends half way, both pins asserted.
        PinGuard guard(*parallel.port->Pins(), c.after);
        for (ChipPin pin : {ChipPin::Bm, ChipPin::Reset}) {
            if (parallel.port->Pins()->Has(pin))
                ASSERT_TRUE(parallel.port->Pins()->Set(pin, PinLevel::Asserted).ok);
        }
    }
    parallel.port->GetLink().Stop();
    EXPECT_EQ(parallel.LastDataWrite(), c.shutdown);
    EXPECT_EQ(parallel.driver.calls.back().kind, FakePortDriver::Call::Kind::Shutdown);
}

INSTANTIATE_TEST_SUITE_P(Pins, ParallelShutdownTest, ::testing::ValuesIn(kShutdownCases),
                         [](const auto& info) { return std::string(info.param.label); });

// A port whose access fails: the pins say so and never throw, so the guard can still
// leave them (the shutdown byte then keeps them released).
TEST(ParallelPortPinsTest, AFailedAccessIsAReasonNotAnException) {
    ParallelPins parallel(Request("D0", nullptr));
    RecordingConsole console;
    ASSERT_EQ(StartPort(*parallel.port, console).kind, Link::StartResult::Kind::Ok);
    parallel.driver.fail_all_writes = true;
    const PinStatus status = parallel.port->Pins()->Set(ChipPin::Reset, PinLevel::Asserted);
    EXPECT_FALSE(status.ok);
    EXPECT_NE(status.reason.find("D0"), std::string::npos) << status.reason;
}

#ifndef _WIN32
enum class Kind { Parallel, I2c, Serial };

struct LineCase {
    const char* label;
    Kind kind;
    const char* reset;
    const char* bm;
    const char* refusal;  // a part of the reason; nullptr: the lines are held
};

const LineCase kLineCases[] = {
    {"ParallelDataBits", Kind::Parallel, "D0", "D1", nullptr},
    {"ParallelGpio", Kind::Parallel, "gpiochip0:4", "~D5", nullptr},
    {"ParallelHasNoModemLines", Kind::Parallel, "dtr", "D1", "dtr 和 rts 只在串口上"},
    {"I2cGpioByName", Kind::I2c, "GPIO17", "GPIO27", nullptr},
    {"I2cHasNoDataBits", Kind::I2c, "GPIO17", "D1", "BM 接的线 D1 不在端口 /dev/i2c-3 上"},
    {"I2cHasNoModemLines", Kind::I2c, "rts", nullptr, "dtr 和 rts 只在串口上"},
    {"SerialModemLines", Kind::Serial, "dtr", "rts", nullptr},
    {"SerialInvertedAndGpio", Kind::Serial, "~rts", "GPIO27", nullptr},
    {"SerialHasNoDataBits", Kind::Serial, "D0", "rts", "数据位 D0 到 D5 只在并口上"},
    {"GpioLineBusy", Kind::I2c, "GPIO22", nullptr, "正被 gpio-keys 占用"},
    {"GpioLineMissing", Kind::Serial, "dtr", "GPIO99", "找不到名为 GPIO99 的 GPIO 线"},
    {"GpioChipMissing", Kind::Parallel, "gpiochip7:1", nullptr, "/dev/gpiochip7"},
};

class PortLinesTest : public ::testing::TestWithParam<LineCase> {
protected:
    PortLinesTest() : serial(clock) {
        test::FakeGpioSystem::Chip chip0;
        for (const char* name :
             {"ID_SDA", "ID_SCL", "GPIO2", "GPIO3", "GPIO4", "GPIO17", "GPIO22", "GPIO27"})
            chip0.lines.push_back({name});
        chip0.lines[6].holder = "gpio-keys";
        gpio.chips["/dev/gpiochip0"] = chip0;
        serial.nodes[test::FakeSerialSystem::kDevice];
    }

    std::unique_ptr<OpenedPort> Open(const PinRequest& request) {
        switch (GetParam().kind) {
            case Kind::Parallel:
                parallel = std::make_unique<ParallelPins>(request, &gpio);
                return std::move(parallel->port);
            case Kind::I2c: {
                sim::SimI2cAdapterOptions options;
                options.device = "/dev/i2c-3";
                adapter =
                    std::make_unique<sim::SimulatedI2cAdapter>(clock, sim::SimOptions{}, options);
                return OpenI2cDevPortOn(*adapter, "/dev/i2c-3", clock, request, &gpio);
            }
            case Kind::Serial:
                return OpenSerialPortOn(serial, test::FakeSerialSystem::kDevice, 9600, clock,
                                        request, &gpio);
        }
        return nullptr;
    }

    VirtualClock clock;
    test::FakeGpioSystem gpio;
    test::FakeSerialSystem serial;
    std::unique_ptr<ParallelPins> parallel;
    std::unique_ptr<sim::SimulatedI2cAdapter> adapter;
};

TEST_P(PortLinesTest, HoldsTheLinesItHasAndRefusesTheOthers) {
    const LineCase& c = GetParam();
    const PinRequest request = Request(c.reset, c.bm);
    std::unique_ptr<OpenedPort> port = Open(request);
    ASSERT_NE(port, nullptr);
    RecordingConsole console;
    const Link::StartResult start = StartPort(*port, console);
    if (c.refusal != nullptr) {
        EXPECT_EQ(start.kind, Link::StartResult::Kind::Refused);
        EXPECT_EQ(start.message, "无法使用 RESET 和 BM 的线：");
        EXPECT_NE(start.reason.find(c.refusal), std::string::npos) << start.reason;
        EXPECT_EQ(port->Pins(), nullptr);
        // No line is left requested, and the serial port is closed again.
        for (const auto& line : gpio.chips["/dev/gpiochip0"].lines)
            EXPECT_FALSE(line.requested) << line.name;
        EXPECT_EQ(serial.nodes[test::FakeSerialSystem::kDevice].exclusive, false);
        return;
    }
    ASSERT_EQ(start.kind, Link::StartResult::Kind::Ok) << start.reason;
    PinDriver* pins = port->Pins();
    ASSERT_NE(pins, nullptr);
    EXPECT_EQ(pins->Has(ChipPin::Reset), c.reset != nullptr);
    EXPECT_EQ(pins->Has(ChipPin::Bm), c.bm != nullptr);

    // Each line is held, both pins released; then each asserted as its kind says.
    for (const std::optional<PinSpec>& pin_spec : {request.reset, request.bm}) {
        if (!pin_spec)
            continue;
        const ChipPin pin = pin_spec == request.reset ? ChipPin::Reset : ChipPin::Bm;
        SCOPED_TRACE(pin_spec->Text());
        const auto level = [&]() -> std::optional<bool> {
            switch (pin_spec->kind) {
                case PinKind::DataBit:
                    return (parallel->driver.registers[kData] >> pin_spec->data_bit & 1) != 0;
                case PinKind::ModemLine: {
                    const int bit = pin_spec->modem == ModemPin::Dtr ? TIOCM_DTR : TIOCM_RTS;
                    return (serial.nodes[test::FakeSerialSystem::kDevice].modem_bits & bit) != 0;
                }
                case PinKind::GpioLine: {
                    for (const auto& line : gpio.chips["/dev/gpiochip0"].lines) {
                        if (line.name == pin_spec->line_name ||
                            (pin_spec->chip == "gpiochip0" &&
                             &line == &gpio.chips["/dev/gpiochip0"].lines[pin_spec->offset])) {
                            EXPECT_TRUE(line.requested);
                            EXPECT_EQ(line.consumer, "pelicoro");
                            return line.values.back() != 0;
                        }
                    }
                    return std::nullopt;
                }
            }
            return std::nullopt;
        };
        EXPECT_EQ(level(), HostValue(pin_spec->kind, pin_spec->inverted, PinLevel::Released));
        ASSERT_TRUE(pins->Set(pin, PinLevel::Asserted).ok);
        EXPECT_EQ(level(), HostValue(pin_spec->kind, pin_spec->inverted, PinLevel::Asserted));
    }
    port.reset();
    // The port gone, its GPIO lines are given back.
    for (const auto& line : gpio.chips["/dev/gpiochip0"].lines)
        EXPECT_FALSE(line.requested) << line.name;
}

INSTANTIATE_TEST_SUITE_P(Kinds, PortLinesTest, ::testing::ValuesIn(kLineCases),
                         [](const auto& info) { return std::string(info.param.label); });

// On the simulated board wired as named: a job stopped while BM is still asserted (at the
// identification, as a stop signal does) leaves both of the chip's pins released, and the
// port's shutdown keeps them so.
struct StopCase {
    const char* label;
    Kind kind;
    const char* reset;
    const char* bm;
};

const StopCase kStopCases[] = {
    {"ParallelDataBits", Kind::Parallel, "D0", "D1"},
    {"ParallelInverted", Kind::Parallel, "~D2", "~D3"},
    {"SerialModemLines", Kind::Serial, "dtr", "rts"},
    {"I2cGpio", Kind::I2c, "GPIO17", "GPIO27"},
};

class StoppedJobTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(StoppedJobTest, AStoppedJobLeavesTheChipsPinsReleased) {
    const StopCase& c = GetParam();
    VirtualClock clock;
    PinRequest request = Request(c.reset, c.bm);
    sim::SimOptions options;
    options.reset_wire = request.reset;
    options.bm_wire = request.bm;
    std::unique_ptr<sim::SimulatedBoard> board;
    std::unique_ptr<OpenedPort> port;
    switch (c.kind) {
        case Kind::Parallel: {
            auto pc = std::make_unique<sim::SimulatedPc>(clock, options);
            port = OpenParallelPortOn(
                *pc, "lpt1", clock, [](BitBangI2C&, const Clock&) { return BusCosts{}; }, request,
                pc->Gpio());
            board = std::move(pc);
            break;
        }
        case Kind::Serial: {
            auto serial = std::make_unique<sim::SimulatedSerialPort>(clock, options);
            port = OpenSerialPortOn(*serial, "/dev/ttyUSB0", 9600, clock, request, serial->Gpio());
            board = std::move(serial);
            break;
        }
        case Kind::I2c: {
            sim::SimI2cAdapterOptions adapter_options;
            adapter_options.device = "/dev/i2c-3";
            auto adapter =
                std::make_unique<sim::SimulatedI2cAdapter>(clock, options, adapter_options);
            port = OpenI2cDevPortOn(*adapter, "/dev/i2c-3", clock, request, adapter->Gpio());
            board = std::move(adapter);
            break;
        }
    }
    // The board starts out running its program (through an inverter, a line nobody drives
    // yet holds it in reset).
    if (c.reset[0] != '~')
        EXPECT_TRUE(board->Running());
    RecordingConsole console;
    ASSERT_EQ(StartPort(*port, console).kind, Link::StartResult::Kind::Ok);
    Session session(port->GetLink(), console);
    DownloadMode mode(port->Pins(), request, clock);
    session.commands.SetDownloadMode(&mode);
    console.stop_when = [&] { return board->BmPin() == PinLevel::Asserted; };
    {
        DownloadJob job(mode);
        EXPECT_EQ(session.commands.ReadIdCommand(), CommandOutcome::Stopped);
        // Stopped with the chip in reset's aftermath and BM low.
        EXPECT_EQ(board->BmPin(), PinLevel::Asserted);
    }
    EXPECT_EQ(board->ResetPin(), PinLevel::Released);
    EXPECT_EQ(board->BmPin(), PinLevel::Released);
    console.stop_when = nullptr;

    // And a job that goes on finds the chip, to be left released in the same way.
    {
        DownloadJob job(mode);
        EXPECT_EQ(session.commands.ReadIdCommand(), CommandOutcome::Succeeded)
            << console.status_line;
    }
    port->GetLink().Stop();
    EXPECT_EQ(board->ResetPin(), PinLevel::Released);
    EXPECT_EQ(board->BmPin(), PinLevel::Released);
}

INSTANTIATE_TEST_SUITE_P(Fronts, StoppedJobTest, ::testing::ValuesIn(kStopCases),
                         [](const auto& info) { return std::string(info.param.label); });
#endif

}  // namespace
}  // namespace pelicoro
