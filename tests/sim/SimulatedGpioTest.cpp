// SPDX-License-Identifier: GPL-2.0-or-later
// The simulated board's gpiochip0 behind GpioSystem's calls, through the program's own GPIO
// pin driver where it can be, and the board's pins following its lines.

#include "sim/SimulatedGpio.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "base/Clock.h"
#include "pins/GpioPinLine.h"
#include "sim/SimulatedI2cAdapter.h"

namespace pelicoro::test {
namespace {

PinSpec Pin(const char* text) {
    Parsed<PinSpec> parsed = ParsePinSpec(text);
    EXPECT_TRUE(parsed.ok()) << text << ": " << parsed.reason;
    return parsed.value.value_or(PinSpec{});
}

struct OpenCase {
    const char* line;
    bool opens;
    unsigned offset;        // the line it lands on, when it opens
    const char* in_reason;  // a part of the reason, when it does not
};

class SimulatedGpioOpen : public ::testing::TestWithParam<OpenCase> {
protected:
    sim::SimulatedGpio gpio;
};

TEST_P(SimulatedGpioOpen, FindsTheLinesItHasAndNoOthers) {
    const OpenCase& c = GetParam();
    PinStatus status;
    std::unique_ptr<GpioPinLine> line = GpioPinLine::Open(Pin(c.line), status, gpio);
    ASSERT_EQ(line != nullptr, c.opens) << status.reason;
    if (!c.opens) {
        EXPECT_FALSE(status.ok);
        EXPECT_NE(status.reason.find(c.in_reason), std::string::npos) << status.reason;
        EXPECT_EQ(gpio.OpenChips(), 0u) << "a failed open leaves no chip open";
        return;
    }
    EXPECT_EQ(line->ChipPath(), "/dev/gpiochip0");
    EXPECT_TRUE(gpio.Held(c.offset));
    for (unsigned other = 0; other < sim::SimulatedGpio::kLines; ++other) {
        if (other != c.offset)
            EXPECT_FALSE(gpio.Held(other)) << other;
    }
    line.reset();
    EXPECT_FALSE(gpio.Held(c.offset)) << "the line is let go with its driver";
    EXPECT_EQ(gpio.OpenChips(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Lines, SimulatedGpioOpen,
                         ::testing::Values(OpenCase{"GPIO17", true, 17, ""},
                                           OpenCase{"GPIO0", true, 0, ""},
                                           OpenCase{"~GPIO31", true, 31, ""},
                                           OpenCase{"gpiochip0:31", true, 31, ""},
                                           OpenCase{"gpiochip0:0", true, 0, ""},
                                           OpenCase{"gpiochip0:32", false, 0, "0 到 31"},
                                           OpenCase{"gpiochip1:0", false, 0, "/dev/gpiochip1"},
                                           OpenCase{"GPIO32", false, 0, "GPIO32"},
                                           OpenCase{"GPIO07", false, 0, "GPIO07"},
                                           OpenCase{"SPI_CE0", false, 0, "SPI_CE0"}));

// A line held is refused to every other request, with the holder's name when it has one.
TEST(SimulatedGpio, AHeldLineIsBusy) {
    sim::SimulatedGpio gpio;
    PinStatus status;
    auto first = GpioPinLine::Open(Pin("GPIO4"), status, gpio);
    ASSERT_NE(first, nullptr) << status.reason;
    EXPECT_EQ(GpioPinLine::Open(Pin("gpiochip0:4"), status, gpio), nullptr);
    EXPECT_NE(status.reason.find(GpioPinLine::kConsumer), std::string::npos) << status.reason;

    ASSERT_TRUE(gpio.HoldElsewhere(5, "gpio-keys"));
    EXPECT_FALSE(gpio.HoldElsewhere(5, "another")) << "held already";
    EXPECT_EQ(GpioPinLine::Open(Pin("GPIO5"), status, gpio), nullptr);
    EXPECT_NE(status.reason.find("gpio-keys"), std::string::npos) << status.reason;

    ASSERT_TRUE(gpio.HoldElsewhere(6, ""));
    EXPECT_EQ(GpioPinLine::Open(Pin("GPIO6"), status, gpio), nullptr);
    EXPECT_NE(status.reason.find(std::strerror(EBUSY)), std::string::npos) << status.reason;
    EXPECT_FALSE(gpio.Driven(5).has_value()) << "another program's input drives nothing";
    EXPECT_EQ(gpio.OpenChips(), 1u) << "only the first driver's chip stays open";
}

// What the line is driven to: open-drain straight to the pin (only ever pulled low),
// push-pull into an inverter.
TEST(SimulatedGpio, DrivesAsTheRequestSays) {
    sim::SimulatedGpio gpio;
    PinStatus status;
    auto straight = GpioPinLine::Open(Pin("GPIO2"), status, gpio);
    auto inverted = GpioPinLine::Open(Pin("~GPIO3"), status, gpio);
    ASSERT_TRUE(straight && inverted) << status.reason;
    EXPECT_FALSE(gpio.Driven(2).has_value()) << "requested released: let go";
    EXPECT_EQ(gpio.Driven(3), std::optional<bool>(false));
    ASSERT_TRUE(straight->Drive(PinLevel::Asserted).ok);
    ASSERT_TRUE(inverted->Drive(PinLevel::Asserted).ok);
    EXPECT_EQ(gpio.Driven(2), std::optional<bool>(false));
    EXPECT_EQ(gpio.Driven(3), std::optional<bool>(true));
    ASSERT_TRUE(straight->Drive(PinLevel::Released).ok);
    EXPECT_FALSE(gpio.Driven(2).has_value());
    EXPECT_EQ(gpio.Value(Pin("gpiochip0:3")), std::optional<bool>(true));
    EXPECT_EQ(gpio.Value(Pin("GPIO3")), std::optional<bool>(true));
    EXPECT_FALSE(gpio.Value(Pin("gpiochip1:3")).has_value());
    inverted.reset();
    EXPECT_FALSE(gpio.Driven(3).has_value()) << "released, nobody drives it";
}

// The calls the driver does not make in its good paths.
TEST(SimulatedGpio, RefusesWhatTheKernelRefuses) {
    sim::SimulatedGpio gpio;
    EXPECT_EQ(gpio.OpenChip("/dev/gpiochip7"), nullptr);
    EXPECT_EQ(gpio.Errno(), ENOENT);
    gpiod_chip* chip = gpio.OpenChip("/dev/gpiochip0");
    ASSERT_NE(chip, nullptr);
    EXPECT_EQ(gpio.NumLines(chip), sim::SimulatedGpio::kLines);
    EXPECT_EQ(gpio.GetLine(chip, 32), nullptr);
    EXPECT_EQ(gpio.Errno(), EINVAL);
    gpiod_line* line = gpio.GetLine(chip, 9);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(gpio.Offset(line), 9u);
    EXPECT_EQ(gpio.FindLine(chip, "GPIO9"), line);
    EXPECT_EQ(gpio.SetValue(line, 0), -1) << "not requested";
    EXPECT_EQ(gpio.Errno(), EPERM);
    gpiod_line_request_config input{};
    input.consumer = "test";
    input.request_type = GPIOD_LINE_REQUEST_DIRECTION_INPUT;
    ASSERT_EQ(gpio.Request(line, input, 0), 0);
    EXPECT_EQ(gpio.Consumer(line), "test");
    EXPECT_EQ(gpio.SetValue(line, 0), -1) << "an input";
    EXPECT_EQ(gpio.Errno(), EPERM);
    gpio.CloseChip(chip);
    EXPECT_FALSE(gpio.Held(9)) << "the close releases the chip's lines";
    EXPECT_EQ(gpio.ChipPaths(), std::vector<std::string>{"/dev/gpiochip0"});
    EXPECT_EQ(gpio.OwnerGroup("/dev/gpiochip0"), "gpio");
}

// Every front's board has the lines, and its pins follow them.
TEST(SimulatedGpio, TheBoardsPinsFollowItsLines) {
    VirtualClock clock;
    sim::SimOptions options;
    options.reset_wire = Pin("GPIO17");
    options.bm_wire = Pin("GPIO27");
    sim::SimulatedI2cAdapter board(clock, options);
    ASSERT_NE(board.Gpio(), nullptr);
    PinStatus status;
    auto reset = GpioPinLine::Open(Pin("GPIO17"), status, *board.Gpio());
    ASSERT_NE(reset, nullptr) << status.reason;
    ASSERT_TRUE(reset->Drive(PinLevel::Asserted).ok);
    EXPECT_TRUE(board.HeldInReset());
    EXPECT_EQ(board.ResetPin(), PinLevel::Asserted);
    reset.reset();
    EXPECT_FALSE(board.HeldInReset()) << "a line let go is released by the pin's pull-up";
    EXPECT_TRUE(board.Running());
}

}  // namespace
}  // namespace pelicoro::test
