// SPDX-License-Identifier: GPL-2.0-or-later
// The COM ports as the Windows command line's kind of serial port.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/Clock.h"
#include "pins/SequenceRunner.h"
#include "ports/PortRegistry.h"
#include "ports/SerialPorts.h"
#include "support/FakeSerialSystem_win32.h"
#include "support/RecordingConsole.h"

namespace pelicoro {
namespace {

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(ComPortKindTest, TheComPortsByTheirNames) {
    struct Case {
        const char* text;
        const char* port;  // nullptr: no port of any kind
    };
    const Case cases[] = {
        {"COM1", "COM1"},         {"com3", "COM3"},          {"Com12", "COM12"},
        {"COM256", "COM256"},     {"\\\\.\\COM7", "COM7"},   {"\\\\.\\com42", "COM42"},
        {"COM0", nullptr},        {"COM257", nullptr},       {"COM03", nullptr},
        {"COM", nullptr},         {"COM1a", nullptr},        {"COM 1", nullptr},
        {"COM-1", nullptr},       {"COM1000", nullptr},      {"\\\\.\\", nullptr},
        {"\\\\?\\COM3", nullptr}, {"/dev/ttyUSB0", nullptr}, {"CON", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<std::string> port = CanonicalPort(c.text);
        if (c.port == nullptr) {
            EXPECT_FALSE(port.has_value()) << *port;
            continue;
        }
        ASSERT_TRUE(port.has_value());
        EXPECT_EQ(*port, c.port);
        EXPECT_EQ(PortKernel(c.text), KernelKind::Uart);
    }
    EXPECT_EQ(PortKernel("lpt1"), KernelKind::I2c);
}

// There is no simulated UART loader on Windows: the choice is refused before anything
// starts, saying so.
TEST(ComPortKindTest, ASimulatedComPortIsRefusedWithTheReason) {
    VirtualClock clock;
    PortRequest request;
    request.port = "com3";
    request.simulate = true;
    const PortOpening opening = OpenPort(request, clock);
    ASSERT_FALSE(opening);
    EXPECT_EQ(opening.refusal.kind, Link::StartResult::Kind::Refused);
    EXPECT_TRUE(Contains(opening.refusal.reason, "COM3")) << opening.refusal.reason;
    EXPECT_TRUE(Contains(opening.refusal.reason, "--simulate")) << opening.refusal.reason;
}

TEST(ComPortKindTest, AComPortRunsAtItsBaudRateAndSaysWhyItCannotStart) {
    VirtualClock clock;
    test::FakeSerialSystem sys(clock);
    sys.device_map = {{L"\\Device\\Serial0", L"COM1"}};
    const auto port = OpenSerialPortOn(sys, "COM3", 57600, clock);
    EXPECT_TRUE(port->Controls().baud);
    EXPECT_FALSE(port->Controls().speed);
    test::RecordingConsole console;
    Link::StartResult start = StartPort(*port, console);
    EXPECT_EQ(start.kind, Link::StartResult::Kind::Refused);
    EXPECT_TRUE(Contains(start.reason, "没有串口 COM3")) << start.reason;
    EXPECT_TRUE(Contains(start.reason, "COM1")) << start.reason;

    sys.port();
    start = StartPort(*port, console);
    EXPECT_EQ(start.kind, Link::StartResult::Kind::Ok) << start.reason;
    EXPECT_EQ(sys.port().state.BaudRate, 57600u);
    EXPECT_EQ(sys.OpenHandles(), 1u);
    port->GetLink().Stop();
    EXPECT_EQ(sys.OpenHandles(), 0u);
}

// The chip's pins on DTR and RTS of a COM port: held from the start, both released at once
// (the driver may have left them on), then each sequence step one EscapeCommFunction.
TEST(ComPortKindTest, TheChipsPinsOnDtrAndRts) {
    VirtualClock clock;
    test::FakeSerialSystem sys(clock);
    sys.port().dtr = true;
    sys.port().rts = true;
    PinRequest pins;
    pins.reset = ParsePinSpec("dtr").value;
    pins.bm = ParsePinSpec("~rts").value;
    const auto port = OpenSerialPortOn(sys, "COM3", 9600, clock, pins);
    EXPECT_EQ(port->Pins(), nullptr);  // not before the port is open
    test::RecordingConsole console;
    ASSERT_EQ(StartPort(*port, console).kind, Link::StartResult::Kind::Ok);
    ASSERT_NE(port->Pins(), nullptr);
    // Released: DTR off (straight), RTS on (through an inverter).
    EXPECT_FALSE(sys.port().dtr);
    EXPECT_TRUE(sys.port().rts);

    sys.log.clear();
    const Sequence entry = EntrySequence(DefaultBefore(pins.Pins()), pins.Pins());
    ASSERT_TRUE(SequenceRunner(*port->Pins(), clock).Play(entry).ok);
    std::vector<std::string> escapes;
    for (const std::string& call : sys.log) {
        if (call.rfind("EscapeCommFunction ", 0) == 0)
            escapes.push_back(call.substr(19));
    }
    // BM asserted, RESET pulsed low and released.
    EXPECT_EQ(escapes, (std::vector<std::string>{"CLRRTS", "SETDTR", "CLRDTR"}));
    port->GetLink().Stop();
}

// A port without modem lines refuses the start with the reason when a pin is named on them.
TEST(ComPortKindTest, APinOnAPortWithoutModemLinesRefusesTheStart) {
    VirtualClock clock;
    test::FakeSerialSystem sys(clock);
    sys.port().modem_error = ERROR_INVALID_FUNCTION;
    PinRequest pins;
    pins.reset = ParsePinSpec("dtr").value;
    const auto port = OpenSerialPortOn(sys, "COM3", 9600, clock, pins);
    test::RecordingConsole console;
    const Link::StartResult start = StartPort(*port, console);
    EXPECT_EQ(start.kind, Link::StartResult::Kind::Refused);
    EXPECT_TRUE(Contains(start.reason, "DTR/RTS")) << start.reason;
}

TEST(ComPortKindTest, TheRegistrysPortsAreListedWithTheirDevices) {
    VirtualClock clock;
    test::FakeSerialSystem sys(clock);
    sys.device_map = {{L"\\Device\\VCP0", L"COM4"}, {L"\\Device\\Serial0", L"COM1"}};
    const std::vector<PortListing> listed = ListSerialPortListings(&sys);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].port, "COM1");
    EXPECT_EQ(listed[0].description, "serial port (\\Device\\Serial0)");
    EXPECT_EQ(listed[0].kind, "serial");
    EXPECT_EQ(listed[1].port, "COM4");
    EXPECT_EQ(listed[1].description, "serial port (\\Device\\VCP0)");
    sys.device_map_absent = true;
    EXPECT_TRUE(ListSerialPortListings(&sys).empty());
}

}  // namespace
}  // namespace pelicoro
