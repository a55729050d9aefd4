// SPDX-License-Identifier: GPL-2.0-or-later
// The COM port of Windows over a stand-in for the serial driver's Win32 calls.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "link/SerialLink.h"
#include "link/SerialPort.h"
#include "link/SerialTransport.h"
#include "support/FakeSerialSystem_win32.h"
#include "support/UartLoaderStandIn.h"

namespace pelicoro {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Log = std::vector<std::string>;
using test::FakeSerialSystem;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class ComPortTest : public ::testing::Test {
protected:
    void SetUp() override { sys.port(); }

    // An open port at baud with the log and counters cleared.
    SerialPort& Opened(std::uint32_t baud = 9600) {
        const SerialStatus status = port.Open(baud);
        EXPECT_TRUE(status.ok()) << status.reason;
        sys.log.clear();
        sys.timeouts_calls.clear();
        sys.reads = sys.writes = 0;
        return port;
    }
    void Arrives(std::int64_t at_us, Bytes bytes) { sys.line.push_back({at_us, std::move(bytes)}); }

    VirtualClock clock;
    FakeSerialSystem sys{clock};
    SerialPort port{"COM3", clock, sys};
};

TEST_F(ComPortTest, OpenSetsRaw8N1WithoutFlowControlAndEmptiesBothDirections) {
    const SerialStatus status = port.Open(115200);
    ASSERT_TRUE(status.ok()) << status.reason;
    EXPECT_TRUE(port.IsOpen());
    EXPECT_EQ(port.Baud(), 115200u);
    EXPECT_EQ(sys.log, (Log{"CreateFileW \\\\.\\COM3", "GetCommState", "GetCommState",
                            "SetCommState", "GetCommState", "SetCommTimeouts",
                            "PurgeComm rxabort,rxclear,txabort,txclear"}));
    const DCB& d = sys.port().state;
    EXPECT_EQ(d.BaudRate, 115200u);
    EXPECT_EQ(d.ByteSize, 8);
    EXPECT_EQ(d.Parity, NOPARITY);
    EXPECT_EQ(d.StopBits, ONESTOPBIT);
    EXPECT_TRUE(d.fBinary);
    EXPECT_FALSE(d.fParity);
    EXPECT_FALSE(d.fOutxCtsFlow);
    EXPECT_FALSE(d.fOutxDsrFlow);
    EXPECT_FALSE(d.fDsrSensitivity);
    EXPECT_FALSE(d.fOutX);
    EXPECT_FALSE(d.fInX);
    EXPECT_FALSE(d.fErrorChar);
    EXPECT_FALSE(d.fNull) << "a 0x00 byte is data";
    EXPECT_FALSE(d.fAbortOnError) << "a framing error would stop every read until cleared";
    // The handshakes were flow control: the lines stay on, driven as plain outputs.
    EXPECT_EQ(d.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));
    EXPECT_EQ(d.fRtsControl, static_cast<DWORD>(RTS_CONTROL_ENABLE));
    EXPECT_TRUE(sys.port().dtr);
    EXPECT_TRUE(sys.port().rts);
    // Reads return at once until a wait is asked for.
    EXPECT_EQ(sys.Timeouts().ReadIntervalTimeout, MAXDWORD);
    EXPECT_EQ(sys.Timeouts().ReadTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(sys.Timeouts().ReadTotalTimeoutConstant, 0u);

    sys.log.clear();
    port.Close();
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(sys.log, (Log{"CloseHandle"}));
    EXPECT_EQ(sys.OpenHandles(), 0u);
}

// Either line off before the open stays off: the settings carry the lines, and would
// otherwise raise them.
TEST_F(ComPortTest, OpenLeavesTheModemLinesAsTheyWere) {
    sys.port().state.fDtrControl = DTR_CONTROL_DISABLE;
    sys.port().state.fRtsControl = RTS_CONTROL_ENABLE;
    sys.port().dtr = false;
    Opened();
    EXPECT_FALSE(sys.port().dtr);
    EXPECT_TRUE(sys.port().rts);
    ASSERT_FALSE(sys.set_calls.empty());
    EXPECT_EQ(sys.set_calls.back().fDtrControl, static_cast<DWORD>(DTR_CONTROL_DISABLE));
}

TEST_F(ComPortTest, TheBothFormsOfTheNameOpenTheSamePort) {
    for (const char* name : {"COM3", "\\\\.\\COM3"}) {
        SerialPort named(name, clock, sys);
        sys.log.clear();
        ASSERT_TRUE(named.Open(9600).ok()) << name;
        EXPECT_EQ(sys.log.front(), "CreateFileW \\\\.\\COM3") << name;
        EXPECT_EQ(named.DevicePath(), name) << "the messages name the port as given";
    }
}

struct OpenFailureCase {
    const char* name;
    std::function<void(FakeSerialSystem&)> setup;
    SerialError error;
    const char* text;  // a part of the reason
};

class ComPortOpenFailureTest : public ComPortTest,
                               public ::testing::WithParamInterface<OpenFailureCase> {};

TEST_P(ComPortOpenFailureTest, SaysWhyAndLeavesNothingOpen) {
    const OpenFailureCase& c = GetParam();
    sys.device_map = {{L"\\Device\\Serial0", L"COM1"}, {L"\\Device\\VCP0", L"COM7"}};
    c.setup(sys);
    const SerialStatus status = port.Open(9600);
    EXPECT_EQ(status.error, c.error) << status.reason;
    EXPECT_TRUE(Contains(status.reason, c.text)) << status.reason;
    EXPECT_TRUE(Contains(status.reason, "COM3")) << status.reason;
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(sys.OpenHandles(), 0u);
    EXPECT_FALSE(sys.DeviceMapOpen());
}

INSTANTIATE_TEST_SUITE_P(
    Causes, ComPortOpenFailureTest,
    ::testing::Values(
        // No such port: the ports there are, from the registry.
        OpenFailureCase{"NoSuchPort", [](FakeSerialSystem& s) { s.ports.clear(); },
                        SerialError::NoSuchDevice, "COM1、COM7"},
        OpenFailureCase{"NoPortAtAll",
                        [](FakeSerialSystem& s) {
                            s.ports.clear();
                            s.device_map_absent = true;
                        },
                        SerialError::NoSuchDevice, "没有找到任何串口"},
        OpenFailureCase{"PathNotFound",
                        [](FakeSerialSystem& s) { s.port().open_error = ERROR_PATH_NOT_FOUND; },
                        SerialError::NoSuchDevice, "system text 3"},
        // Windows opens a COM port for one program at a time.
        OpenFailureCase{"InUse",
                        [](FakeSerialSystem& s) { s.port().open_error = ERROR_ACCESS_DENIED; },
                        SerialError::InUse, "一次只许一个程序"},
        OpenFailureCase{"Shared",
                        [](FakeSerialSystem& s) { s.port().open_error = ERROR_SHARING_VIOLATION; },
                        SerialError::InUse, "请关闭那个程序"},
        OpenFailureCase{"NotASerialDevice",
                        [](FakeSerialSystem& s) { s.port().get_error = ERROR_INVALID_FUNCTION; },
                        SerialError::NotATerminal, "不是串口"},
        OpenFailureCase{"RateRefused",
                        [](FakeSerialSystem& s) { s.port().set_error = ERROR_INVALID_PARAMETER; },
                        SerialError::BadRate, "不支持波特率 9600"},
        OpenFailureCase{"GoneWhileSetting",
                        [](FakeSerialSystem& s) { s.port().set_error = ERROR_GEN_FAILURE; },
                        SerialError::Unplugged, "已断开"},
        OpenFailureCase{"TimeoutsRefused",
                        [](FakeSerialSystem& s) { s.port().timeouts_error = ERROR_NOT_READY; },
                        SerialError::Failed, "SetCommTimeouts"},
        OpenFailureCase{"OtherOpenError",
                        [](FakeSerialSystem& s) { s.port().open_error = ERROR_NOT_READY; },
                        SerialError::Failed, "无法打开串口"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ComPortTest, ASecondOpenWhileTheFirstHoldsThePortIsInUse) {
    Opened();
    SerialPort second("COM3", clock, sys);
    EXPECT_EQ(second.Open(9600).error, SerialError::InUse);
    EXPECT_TRUE(port.IsOpen());
}

TEST_F(ComPortTest, ARateTheDriverDoesNotTakeIsRefusedAndTheOldSettingsStay) {
    sys.port().takes = [](DWORD r) { return std::min<DWORD>(r, 115200); };
    const SerialStatus status = port.Open(250000);
    EXPECT_EQ(status.error, SerialError::BadRate);
    EXPECT_TRUE(Contains(status.reason, "250000")) << status.reason;
    EXPECT_TRUE(Contains(status.reason, "115200")) << status.reason;
    EXPECT_FALSE(port.IsOpen());
    ASSERT_EQ(sys.set_calls.size(), 2u) << "the setting, then the old one put back";
    EXPECT_EQ(sys.set_calls[1].BaudRate, 9600u);
    EXPECT_EQ(sys.set_calls[1].ByteSize, 7);
}

TEST_F(ComPortTest, SetBaudKeepsTheRateItHadWhenRefused) {
    sys.port().takes = [](DWORD r) { return r > 115200 ? 115200 : r; };
    Opened(57600);
    EXPECT_EQ(port.SetBaud(500000).error, SerialError::BadRate);
    EXPECT_TRUE(port.IsOpen());
    EXPECT_EQ(port.Baud(), 57600u);
    EXPECT_EQ(sys.port().state.BaudRate, 57600u);
    ASSERT_TRUE(port.SetBaud(115200).ok());
    EXPECT_EQ(port.Baud(), 115200u);
}

TEST_F(ComPortTest, ARateCloseEnoughIsTakenAsTheDriverReportsIt) {
    sys.port().takes = [](DWORD r) { return r == 115200 ? 115384 : r; };
    Opened(115200);
    EXPECT_EQ(port.Baud(), 115384u);
}

TEST_F(ComPortTest, RateZeroAndADriverThatKeepsParityAreRefused) {
    EXPECT_EQ(port.Open(0).error, SerialError::BadRate);
    EXPECT_TRUE(sys.set_calls.empty());
    sys.port().keeps_parity = true;
    const SerialStatus status = port.Open(9600);
    EXPECT_EQ(status.error, SerialError::Failed);
    EXPECT_TRUE(Contains(status.reason, "8 个数据位")) << status.reason;
    EXPECT_FALSE(port.IsOpen());
}

TEST_F(ComPortTest, AReplyThatIsThereCostsOneReadAndNoNewTimeouts) {
    Opened();
    std::array<std::uint8_t, 4> buffer{};
    std::size_t received = 0;
    Arrives(0, {0x06});
    ASSERT_TRUE(port.Read(buffer.data(), 1, 100, received).ok());
    EXPECT_EQ(received, 1u);
    EXPECT_EQ(buffer[0], 0x06);
    // The wait of 100 ms as the port's timeouts: a read that finds nothing waits for a
    // first byte that long.
    ASSERT_EQ(sys.timeouts_calls.size(), 1u);
    EXPECT_EQ(sys.timeouts_calls[0].ReadIntervalTimeout, MAXDWORD);
    EXPECT_EQ(sys.timeouts_calls[0].ReadTotalTimeoutMultiplier, MAXDWORD);
    EXPECT_EQ(sys.timeouts_calls[0].ReadTotalTimeoutConstant, 100u);
    // The next exchange with the same wait calls nothing but the read.
    Arrives(0, {0x07});
    sys.log.clear();
    sys.reads = 0;
    ASSERT_TRUE(port.Read(buffer.data(), 1, 100, received).ok());
    EXPECT_EQ(buffer[0], 0x07);
    EXPECT_EQ(sys.reads, 1);
    EXPECT_TRUE(sys.log.empty()) << sys.log.front();
    EXPECT_EQ(clock.NowUs(), 0);
}

struct ReadCase {
    const char* name;
    std::vector<FakeSerialSystem::Arrival> line;
    std::size_t count;
    std::int32_t timeout_ms;
    std::size_t read_chunk;
    SerialError error;
    std::size_t received;
    std::int64_t ends_at_us;  // the virtual clock when the read returns
};

class ComPortReadTest : public ComPortTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ComPortReadTest, TakesWhatComesUntilTheDeadline) {
    const ReadCase& c = GetParam();
    Opened();
    for (const auto& arrival : c.line)
        sys.line.push_back(arrival);
    sys.read_chunk = c.read_chunk;
    std::array<std::uint8_t, 32> buffer{};
    std::size_t received = 99;
    const SerialStatus status = port.Read(buffer.data(), c.count, c.timeout_ms, received);
    EXPECT_EQ(status.error, c.error) << status.reason;
    EXPECT_EQ(received, c.received);
    EXPECT_EQ(clock.NowUs(), c.ends_at_us);
    Bytes came;
    for (const auto& arrival : c.line)
        came.insert(came.end(), arrival.bytes.begin(), arrival.bytes.end());
    came.resize(std::min(came.size(), c.received));
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<long>(c.received)), came);
    EXPECT_TRUE(port.IsOpen()) << "a quiet line is no failure of the port";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ComPortReadTest,
    ::testing::Values(
        ReadCase{"InPieces", {{0, {1, 2, 3, 4, 5}}}, 5, 100, 2, SerialError::None, 5, 0},
        ReadCase{"LaterInTwoParts",
                 {{5000, {1, 2}}, {20000, {3}}},
                 3,
                 100,
                 4096,
                 SerialError::None,
                 3,
                 20000},
        ReadCase{"NothingComes", {}, 1, 100, 4096, SerialError::TimedOut, 0, 100000},
        ReadCase{"PartOfIt", {{10000, {0x41}}}, 2, 100, 4096, SerialError::TimedOut, 1, 100000},
        ReadCase{"TooLate", {{100001, {0x06}}}, 1, 100, 4096, SerialError::TimedOut, 0, 100000},
        ReadCase{"NoWaitAtAll", {{1, {0x06}}}, 1, 0, 4096, SerialError::TimedOut, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ComPortTest, WritesGoInPiecesUntilAllAreTaken) {
    Opened();
    sys.write_chunk = 3;
    const Bytes bytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    std::size_t written = 0;
    ASSERT_TRUE(port.Write(bytes.data(), bytes.size(), 100, &written).ok());
    EXPECT_EQ(written, 10u);
    EXPECT_EQ(sys.writes, 4);
    EXPECT_EQ(sys.received_by_device, bytes);
    ASSERT_EQ(sys.timeouts_calls.size(), 1u) << "the write's wait is set once";
    EXPECT_EQ(sys.timeouts_calls[0].WriteTotalTimeoutConstant, 100u);
    EXPECT_EQ(sys.timeouts_calls[0].WriteTotalTimeoutMultiplier, 0u);
}

TEST_F(ComPortTest, AWriteTheDeviceDoesNotTakeInTimeSaysHowManyWent) {
    Opened();
    sys.write_chunk = 2;
    const Bytes bytes = {1, 2, 3, 4};
    std::size_t written = 0;
    // Two bytes go, then the device takes nothing for half a second.
    sys.on_write = [&](const std::uint8_t*, std::size_t) {
        sys.write_blocked_until_us = clock.NowUs() + 500000;
    };
    SerialStatus status = port.Write(bytes.data(), bytes.size(), 100, &written);
    EXPECT_EQ(status.error, SerialError::TimedOut) << status.reason;
    EXPECT_EQ(written, 2u);
    EXPECT_EQ(clock.NowUs(), 100000);
    EXPECT_TRUE(Contains(status.reason, "只发出了 2 个字节")) << status.reason;
    // A block shorter than the deadline is waited out.
    sys.on_write = nullptr;
    sys.write_blocked_until_us = clock.NowUs() + 30000;
    status = port.Write(bytes.data(), bytes.size(), 100, &written);
    EXPECT_TRUE(status.ok()) << status.reason;
    EXPECT_EQ(written, 4u);
    EXPECT_EQ(clock.NowUs(), 130000);
}

struct UseFailureCase {
    DWORD error;
    SerialError kind;
};

class ComPortUseFailureTest : public ComPortTest,
                              public ::testing::WithParamInterface<UseFailureCase> {};

// A USB serial cable pulled out fails the reads and writes with one of the removal codes:
// the handle is closed at once, so the driver can let the device go.
TEST_P(ComPortUseFailureTest, ReadsAndWritesSayWhetherTheDeviceWentAway) {
    const UseFailureCase c = GetParam();
    const bool gone = c.kind == SerialError::Unplugged;
    for (const bool reading : {true, false}) {
        SCOPED_TRACE(reading ? "ReadFile" : "WriteFile");
        Opened();
        std::array<std::uint8_t, 4> buffer{};
        SerialStatus status;
        if (reading) {
            sys.read_errors.push_back(c.error);
            std::size_t received = 0;
            status = port.Read(buffer.data(), 1, 100, received);
        } else {
            sys.write_errors.push_back(c.error);
            status = port.Write(buffer.data(), 2, 100);
        }
        EXPECT_EQ(status.error, c.kind) << status.reason;
        EXPECT_TRUE(IsPortFailure(status.error));
        EXPECT_TRUE(Contains(status.reason, reading ? "ReadFile" : "WriteFile")) << status.reason;
        EXPECT_TRUE(Contains(status.reason, "system text " + std::to_string(c.error)))
            << status.reason;
        EXPECT_EQ(port.IsOpen(), !gone);
        EXPECT_EQ(sys.OpenHandles(), gone ? 0u : 1u);
        if (gone) {
            std::size_t received = 0;
            EXPECT_EQ(port.Read(buffer.data(), 1, 100, received).error, SerialError::NotOpen);
        }
        port.Close();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Errors, ComPortUseFailureTest,
    ::testing::Values(UseFailureCase{ERROR_BAD_COMMAND, SerialError::Unplugged},
                      UseFailureCase{ERROR_GEN_FAILURE, SerialError::Unplugged},
                      UseFailureCase{ERROR_DEVICE_REMOVED, SerialError::Unplugged},
                      UseFailureCase{ERROR_OPERATION_ABORTED, SerialError::Unplugged},
                      UseFailureCase{ERROR_NOT_ENOUGH_MEMORY, SerialError::Failed}));

TEST_F(ComPortTest, FlushInputDropsWhatHasCome) {
    Opened();
    Arrives(0, {0x41, 0x42});
    ASSERT_TRUE(port.FlushInput().ok());
    EXPECT_EQ(sys.log, (Log{"PurgeComm rxabort,rxclear"}));
    EXPECT_TRUE(sys.Available().empty());
    port.Close();
    EXPECT_EQ(port.FlushInput().error, SerialError::NotOpen);
}

TEST_F(ComPortTest, TheModemLinesAreSetOneAtATimeAndStaySetAcrossARateChange) {
    Opened();
    ModemLines lines;
    ASSERT_TRUE(port.GetModemLines(lines).ok());
    EXPECT_TRUE(lines.dtr);
    EXPECT_TRUE(lines.rts);
    EXPECT_TRUE(lines.cts);
    EXPECT_TRUE(lines.dsr);
    EXPECT_FALSE(lines.dcd);
    EXPECT_FALSE(lines.ri);

    ASSERT_TRUE(port.SetModemLine(ModemLine::Dtr, false).ok());
    EXPECT_EQ(sys.log.back(), "EscapeCommFunction CLRDTR");
    EXPECT_FALSE(sys.port().dtr);
    EXPECT_TRUE(sys.port().rts);
    // A new rate goes through the settings, which carry the lines: DTR stays low.
    ASSERT_TRUE(port.SetBaud(57600).ok());
    EXPECT_FALSE(sys.port().dtr);
    EXPECT_TRUE(sys.port().rts);
    ASSERT_TRUE(port.SetModemLine(ModemLine::Rts, false).ok());
    EXPECT_EQ(sys.log.back(), "EscapeCommFunction CLRRTS");
    ASSERT_TRUE(port.GetModemLines(lines).ok());
    EXPECT_FALSE(lines.dtr);
    EXPECT_FALSE(lines.rts);
}

TEST_F(ComPortTest, APortWithoutModemLinesSaysSo) {
    Opened();
    sys.port().modem_error = ERROR_INVALID_FUNCTION;
    ModemLines lines;
    EXPECT_EQ(port.GetModemLines(lines).error, SerialError::NoModemLines);
    EXPECT_EQ(port.SetModemLine(ModemLine::Dtr, true).error, SerialError::NoModemLines);
    EXPECT_TRUE(port.IsOpen());
    sys.port().modem_error = ERROR_DEVICE_REMOVED;
    EXPECT_EQ(port.SetModemLine(ModemLine::Rts, true).error, SerialError::Unplugged);
    EXPECT_FALSE(port.IsOpen());
}

// The registry's device map, in the order of the port numbers; a value that is no text,
// or too long to be a port's name, is none.
TEST(ComPortListTest, TheDeviceMapsPortsInTheirOrder) {
    VirtualClock clock;
    FakeSerialSystem sys(clock);
    sys.device_map = {{L"\\Device\\VCP0", L"COM10"},
                      {L"\\Device\\Serial1", L"COM2"},
                      {L"\\Device\\Weird", L"COM5"},
                      {L"\\Device\\Serial0", L"COM1"},
                      {L"\\Device\\Long", std::wstring(200, L'X')}};
    sys.device_map_types = {REG_SZ, REG_SZ, REG_DWORD, REG_SZ, REG_SZ};
    const std::vector<SerialPortInfo> ports = ListSerialPorts(sys);
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[0].path, "COM1");
    EXPECT_EQ(ports[0].device, "\\Device\\Serial0");
    EXPECT_EQ(ports[1].path, "COM2");
    EXPECT_EQ(ports[2].path, "COM10");
    EXPECT_EQ(ports[2].device, "\\Device\\VCP0");
    EXPECT_FALSE(sys.DeviceMapOpen());

    sys.device_map_absent = true;
    EXPECT_TRUE(ListSerialPorts(sys).empty());
}

// The UART kernel's exchanges through the transport over the COM port, the stand-in loader
// on the far side of the fake driver.
class ComTransportTest : public ::testing::Test {
protected:
    static constexpr std::uint32_t kBaud = 115200;
    void SetUp() override {
        sys.port();
        sim::SimOptions options;
        options.id_text = "ADuC7026    62kB    V2.3";
        loader = std::make_unique<test::UartLoaderStandIn>(kBaud, options);
        sys.on_write = [this](const std::uint8_t* bytes, std::size_t count) {
            for (auto& reply : loader->Receive(bytes, count, clock.NowUs()))
                sys.line.push_back({reply.at_us, reply.bytes});
        };
    }
    bool Exchange(const Bytes& request, ExchangeKind kind, std::uint8_t reply_count) {
        std::copy(request.begin(), request.end(), buffer.begin());
        return link.transport.Exchange(buffer.data(), static_cast<std::uint8_t>(request.size()),
                                       kind, reply_count);
    }

    VirtualClock clock;
    FakeSerialSystem sys{clock};
    SerialLink link{"COM3", kBaud, clock, sys};
    std::unique_ptr<test::UartLoaderStandIn> loader;
    std::array<std::uint8_t, 64> buffer{};
};

TEST_F(ComTransportTest, IdentifiesErasesAndRunsThenFailsWhenUnplugged) {
    ASSERT_EQ(link.Start().kind, Link::StartResult::Kind::Ok);
    ASSERT_TRUE(Exchange({0x08}, {ExchangeKind::Packet::Identification}, 24));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), 24),
              "ADuC7026    62kB    V2.3");
    // Erase page 0: 07 0E 06 45 00 00 00 00 01 B4, accepted once the page is erased.
    ASSERT_TRUE(Exchange({0x07, 0x0E, 0x06, 0x45, 0, 0, 0, 0, 0x01, 0xB4},
                         {ExchangeKind::Packet::Command, 40}, 1));
    EXPECT_EQ(buffer[0], 0x06);
    EXPECT_EQ(loader->FramedPackets().size(), 1u);
    // The cable goes: the transport throws the port's failure, and the port is closed.
    sys.write_errors.push_back(ERROR_DEVICE_REMOVED);
    EXPECT_THROW(
        Exchange({0x07, 0x0E, 0x05, 0x52, 0, 0, 0, 0, 0xA9}, {ExchangeKind::Packet::Command, 2}, 1),
        SerialPortFailure);
    EXPECT_FALSE(link.transport.IsOpen());
    EXPECT_EQ(sys.OpenHandles(), 0u);
    // Plugged in again: the next exchange opens the port again.
    ASSERT_TRUE(Exchange({0x07, 0x0E, 0x05, 0x52, 0, 0, 0, 0, 0xA9},
                         {ExchangeKind::Packet::Command, 2}, 1));
    EXPECT_EQ(buffer[0], 0x06);
    EXPECT_TRUE(loader->Kernel().Running());
}

TEST_F(ComTransportTest, AStartOnAPortThatIsNotThereIsRefusedWithItsReason) {
    sys.ports.clear();
    const Link::StartResult start = link.Start();
    EXPECT_EQ(start.kind, Link::StartResult::Kind::Refused);
    EXPECT_TRUE(Contains(start.reason, "没有串口 COM3")) << start.reason;
}

}  // namespace
}  // namespace pelicoro
