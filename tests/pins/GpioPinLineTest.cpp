// SPDX-License-Identifier: GPL-2.0-or-later
#include "pins/GpioPinLine.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/FakeGpioSystem.h"

namespace pelicoro {
namespace {

using test::FakeGpioSystem;

class GpioPinLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        FakeGpioSystem::Chip chip0;
        for (const char* name : {"ID_SDA", "ID_SCL", "GPIO2", "GPIO3", "GPIO4"})
            chip0.lines.push_back({name});
        gpio.chips["/dev/gpiochip0"] = chip0;
        FakeGpioSystem::Chip chip1;
        for (const char* name : {"", "GPIO17", "GPIO27"})
            chip1.lines.push_back({name});
        gpio.chips["/dev/gpiochip1"] = chip1;
    }

    std::unique_ptr<GpioPinLine> Open(const char* text, PinStatus& status) {
        return GpioPinLine::Open(*ParsePinSpec(text).value, status, gpio);
    }

    FakeGpioSystem gpio;
};

TEST_F(GpioPinLineTest, HoldsAnOpenDrainOutputForTheWholeJobAndReleasesItAtTheEnd) {
    PinStatus status;
    {
        std::unique_ptr<GpioPinLine> line = Open("gpiochip0:4", status);
        ASSERT_NE(line, nullptr) << status.reason;
        FakeGpioSystem::Line& held = gpio.At("/dev/gpiochip0", 4);
        EXPECT_TRUE(held.requested);
        EXPECT_EQ(held.config.request_type, GPIOD_LINE_REQUEST_DIRECTION_OUTPUT);
        EXPECT_EQ(held.config.flags, GPIOD_LINE_REQUEST_FLAG_OPEN_DRAIN);
        EXPECT_EQ(held.consumer, "pelicoro");
        // Requested with the pin released (let go), so it never starts low by surprise.
        EXPECT_EQ(held.values, std::vector<int>{1});

        ASSERT_TRUE(line->Drive(PinLevel::Asserted).ok);
        ASSERT_TRUE(line->Drive(PinLevel::Released).ok);
        EXPECT_EQ(held.values, (std::vector<int>{1, 0, 1}));
        EXPECT_TRUE(held.requested);  // still held between changes
        EXPECT_EQ(gpio.chips["/dev/gpiochip0"].open_count, 1);
        EXPECT_EQ(line->ChipPath(), "/dev/gpiochip0");
    }
    EXPECT_FALSE(gpio.At("/dev/gpiochip0", 4).requested);
    EXPECT_EQ(gpio.chips["/dev/gpiochip0"].open_count, 0);
    EXPECT_EQ(gpio.log, (std::vector<std::string>{"open /dev/gpiochip0", "request GPIO4",
                                                  "release GPIO4", "close /dev/gpiochip0"}));
}

TEST_F(GpioPinLineTest, AnInvertedLineDrivesTheInvertersInputPushPull) {
    PinStatus status;
    std::unique_ptr<GpioPinLine> line = Open("~gpiochip1:2", status);
    ASSERT_NE(line, nullptr) << status.reason;
    FakeGpioSystem::Line& held = gpio.At("/dev/gpiochip1", 2);
    EXPECT_EQ(held.config.request_type, GPIOD_LINE_REQUEST_DIRECTION_OUTPUT);
    EXPECT_EQ(held.config.flags & GPIOD_LINE_REQUEST_FLAG_OPEN_DRAIN, 0);
    ASSERT_TRUE(line->Drive(PinLevel::Asserted).ok);
    EXPECT_EQ(held.values, (std::vector<int>{0, 1}));
}

TEST_F(GpioPinLineTest, ANameIsFoundOnTheChipThatHasItAndTheOthersAreClosed) {
    PinStatus status;
    std::unique_ptr<GpioPinLine> line = Open("GPIO17", status);
    ASSERT_NE(line, nullptr) << status.reason;
    EXPECT_EQ(line->ChipPath(), "/dev/gpiochip1");
    EXPECT_TRUE(gpio.At("/dev/gpiochip1", 1).requested);
    EXPECT_EQ(gpio.chips["/dev/gpiochip0"].open_count, 0);
    EXPECT_EQ(gpio.chips["/dev/gpiochip1"].open_count, 1);
}

struct FailureCase {
    const char* name;
    const char* pin_spec;
    void (*arrange)(FakeGpioSystem&);
    std::vector<const char*> reason_parts;
};

class GpioPinLineFailureTest : public GpioPinLineTest,
                               public ::testing::WithParamInterface<FailureCase> {};

TEST_P(GpioPinLineFailureTest, SaysWhyAndHoldsNothing) {
    const FailureCase& c = GetParam();
    c.arrange(gpio);
    PinStatus status;
    EXPECT_EQ(Open(c.pin_spec, status), nullptr);
    EXPECT_FALSE(status.ok);
    for (const char* part : c.reason_parts)
        EXPECT_NE(status.reason.find(part), std::string::npos) << part << " in " << status.reason;
    for (const auto& [path, chip] : gpio.chips) {
        EXPECT_EQ(chip.open_count, 0) << path << " left open";
        for (const FakeGpioSystem::Line& line : chip.lines)
            EXPECT_FALSE(line.requested) << line.name << " left requested";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GpioPinLineFailureTest,
    ::testing::Values(
        FailureCase{"NoSuchChip",
                    "gpiochip7:1",
                    [](FakeGpioSystem&) {},
                    {"没有 GPIO 芯片 /dev/gpiochip7", "gpiodetect"}},
        FailureCase{
            "NoSuchOffset", "gpiochip1:3", [](FakeGpioSystem&) {}, {"没有编号为 3 的线", "0 到 2"}},
        FailureCase{"PermissionWithItsGroup",
                    "gpiochip0:2",
                    [](FakeGpioSystem& g) {
                        g.chips["/dev/gpiochip0"].open_errno = EACCES;
                        g.groups["/dev/gpiochip0"] = "gpio";
                    },
                    {"无权使用 GPIO 芯片 /dev/gpiochip0", "sudo adduser $USER gpio"}},
        FailureCase{"PermissionOfARootChip",
                    "gpiochip0:2",
                    [](FakeGpioSystem& g) {
                        g.chips["/dev/gpiochip0"].open_errno = EPERM;
                        g.groups["/dev/gpiochip0"] = "root";
                    },
                    {"无权使用 GPIO 芯片 /dev/gpiochip0", "udev"}},
        FailureCase{"BusyWithItsHolder",
                    "gpiochip0:3",
                    [](FakeGpioSystem& g) { g.At("/dev/gpiochip0", 3).holder = "sysfs"; },
                    {"GPIO 线 gpiochip0:3 正被 sysfs 占用"}},
        FailureCase{"NameBusyOnItsChip",
                    "GPIO27",
                    [](FakeGpioSystem& g) { g.At("/dev/gpiochip1", 2).busy = true; },
                    {"GPIO27 (/dev/gpiochip1:2)", "另一个程序或内核驱动"}},
        FailureCase{"NoSuchName",
                    "GPIO99",
                    [](FakeGpioSystem&) {},
                    {"找不到名为 GPIO99 的 GPIO 线", "gpioinfo"}},
        FailureCase{"NameOnAChipThatMayNotBeOpened",
                    "GPIO17",
                    [](FakeGpioSystem& g) {
                        g.chips["/dev/gpiochip1"].open_errno = EACCES;
                        g.groups["/dev/gpiochip1"] = "gpio";
                    },
                    {"找不到名为 GPIO17", "无权使用 GPIO 芯片 /dev/gpiochip1", "gpio 组"}},
        FailureCase{"NoChipsAtAll",
                    "GPIO17",
                    [](FakeGpioSystem& g) { g.chips.clear(); },
                    {"没有 GPIO 芯片（/dev/gpiochipN）"}}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_F(GpioPinLineTest, ARequestedLineIsNotRequestedTwice) {
    PinStatus status;
    std::unique_ptr<GpioPinLine> first = Open("gpiochip0:2", status);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Open("GPIO2", status), nullptr);
    EXPECT_NE(status.reason.find("占用"), std::string::npos) << status.reason;
    EXPECT_TRUE(gpio.At("/dev/gpiochip0", 2).requested);  // the first keeps it
}

TEST_F(GpioPinLineTest, AFailedChangeIsTold) {
    PinStatus status;
    std::unique_ptr<GpioPinLine> line = Open("gpiochip0:0", status);
    ASSERT_NE(line, nullptr);
    gpio.set_errno = EIO;
    const PinStatus changed = line->Drive(PinLevel::Asserted);
    EXPECT_FALSE(changed.ok);
    EXPECT_NE(changed.reason.find("无法设置 GPIO 线 gpiochip0:0"), std::string::npos);
    EXPECT_NE(changed.reason.find("gpiod_line_set_value"), std::string::npos);
}

}  // namespace
}  // namespace pelicoro
