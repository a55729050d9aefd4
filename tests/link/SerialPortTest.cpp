// SPDX-License-Identifier: GPL-2.0-or-later
#include "link/SerialPort.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "link/SerialPortTexts.h"
#include "support/FakeSerialSystem.h"

namespace pelicoro {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Log = std::vector<std::string>;

constexpr const char* kDevice = "/dev/ttyUSB0";

using test::FakeSerialSystem;

class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override { sys.nodes[kDevice]; }

    // An open port at baud with the log and counters cleared.
    SerialPort& Opened(std::uint32_t baud = 9600) {
        const SerialStatus status = port.Open(baud);
        EXPECT_TRUE(status.ok()) << status.reason;
        sys.log.clear();
        sys.reads = sys.writes = sys.polls = 0;
        return port;
    }

    void Arrives(std::int64_t at_us, Bytes bytes) { sys.line.push_back({at_us, std::move(bytes)}); }

    VirtualClock clock;
    FakeSerialSystem sys{clock};
    SerialPort port{kDevice, clock, sys};
};

TEST_F(SerialPortTest, OpenTakesThePortAndSetsRaw8N1) {
    const SerialStatus status = port.Open(9600);
    ASSERT_TRUE(status.ok()) << status.reason;
    EXPECT_TRUE(port.IsOpen());
    EXPECT_EQ(port.Baud(), 9600u);
    // The lock before the exclusive flag, so that a port another program holds is left as it
    // was; no modem line is touched.
    EXPECT_EQ(sys.log, (Log{"open /dev/ttyUSB0 rw,noctty,nonblock", "TCGETS2", "flock ex,nb",
                            "TIOCGEXCL", "TIOCEXCL", "TCGETS2", "TCSETS2", "TCGETS2", "TCFLSH 2"}));
    EXPECT_TRUE(sys.node().exclusive);
    EXPECT_TRUE(sys.Locked());

    const termios2& t = sys.node().settings;
    EXPECT_EQ(t.c_iflag &
                  (ICRNL | INLCR | IGNCR | IXON | IXOFF | IXANY | ISTRIP | INPCK | BRKINT | PARMRK),
              0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHOE | ECHONL | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
    EXPECT_EQ(t.c_cflag & HUPCL, static_cast<tcflag_t>(HUPCL)) << "HUPCL is left as it was";
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 0);

    sys.log.clear();
    port.Close();
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(sys.log, (Log{"TIOCNXCL", "close"}));
    EXPECT_FALSE(sys.node().exclusive);
    EXPECT_EQ(sys.OpenDescriptors(), 0u);
}

struct RateCase {
    std::uint32_t baud;
    unsigned code;  // what c_cflag carries for it
};

class SerialPortRateTest : public SerialPortTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(SerialPortRateTest, SetsTheRateByItsCodeOrAsANumber) {
    const RateCase c = GetParam();
    Opened(c.baud);
    const termios2& t = sys.node().settings;
    EXPECT_EQ(t.c_cflag & CBAUD, c.code);
    EXPECT_EQ(t.c_cflag & CIBAUD, 0u) << "the input rate follows the output rate";
    EXPECT_EQ(t.c_ospeed, c.baud);
    EXPECT_EQ(t.c_ispeed, c.baud);
    EXPECT_EQ(port.Baud(), c.baud);
}

INSTANTIATE_TEST_SUITE_P(Rates, SerialPortRateTest,
                         ::testing::Values(RateCase{1200, B1200}, RateCase{9600, B9600},
                                           RateCase{38400, B38400}, RateCase{57600, B57600},
                                           RateCase{115200, B115200}, RateCase{31250, BOTHER},
                                           RateCase{250000, BOTHER}, RateCase{921600, B921600}));

TEST_F(SerialPortTest, ARateTheDeviceDoesNotTakeIsRefusedAndTheOldSettingsStay) {
    // The device falls back to 115200 for anything faster.
    sys.node().takes = [](std::uint32_t r) { return std::min<std::uint32_t>(r, 115200); };
    const SerialStatus status = port.Open(250000);
    EXPECT_EQ(status.error, SerialError::BadRate);
    EXPECT_NE(status.reason.find("250000"), std::string::npos) << status.reason;
    EXPECT_NE(status.reason.find("115200"), std::string::npos) << status.reason;
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(sys.OpenDescriptors(), 0u);
    EXPECT_FALSE(sys.node().exclusive);
    ASSERT_EQ(sys.set_calls.size(), 2u) << "the setting, then the old one put back";
    EXPECT_EQ(sys.set_calls[1].c_lflag, FakeSerialSystem::Cooked().c_lflag);
    EXPECT_EQ(sys.set_calls[1].c_ospeed, 9600u);
}

TEST_F(SerialPortTest, SetBaudOnAnOpenPortKeepsTheRateItHadWhenRefused) {
    sys.node().takes = [](std::uint32_t r) { return r > 115200 ? 115200 : r; };
    Opened(57600);
    EXPECT_EQ(port.SetBaud(500000).error, SerialError::BadRate);
    EXPECT_TRUE(port.IsOpen());
    EXPECT_EQ(port.Baud(), 57600u);
    EXPECT_EQ(sys.node().settings.c_ospeed, 57600u);
    ASSERT_TRUE(port.SetBaud(115200).ok());
    EXPECT_EQ(port.Baud(), 115200u);
}

TEST_F(SerialPortTest, ARateCloseEnoughIsTakenAsTheDeviceReportsIt) {
    // A USB bridge whose divider gives 115384 for 115200 (0.2 % off): both ends still agree.
    sys.node().takes = [](std::uint32_t r) { return r == 115200 ? 115384 : r; };
    Opened(115200);
    EXPECT_EQ(port.Baud(), 115384u);
}

TEST_F(SerialPortTest, RateZeroAndAnInvalidRateAreRefused) {
    SerialStatus status = port.Open(0);
    EXPECT_EQ(status.error, SerialError::BadRate);
    EXPECT_TRUE(sys.set_calls.empty()) << "B0 would hang the line up";
    sys.node().set_errno = EINVAL;
    status = port.Open(123456);
    EXPECT_EQ(status.error, SerialError::BadRate);
    EXPECT_NE(status.reason.find("123456"), std::string::npos) << status.reason;
    EXPECT_FALSE(port.IsOpen());
}

TEST_F(SerialPortTest, ADeviceThatStaysInLineModeIsRefused) {
    sys.node().keeps_canonical = true;
    EXPECT_EQ(port.Open(9600).error, SerialError::Failed);
    EXPECT_FALSE(port.IsOpen());
}

TEST_F(SerialPortTest, OpenFailuresSayWhatToDo) {
    struct Case {
        std::string name;
        std::function<void(FakeSerialSystem&)> setup;
        SerialError error;
        std::vector<std::string> says;  // each must appear in the reason
    };
    const Case cases[] = {
        {"no node, no port",
         [](FakeSerialSystem& s) { s.nodes.erase(kDevice); },
         SerialError::NoSuchDevice,
         {"/dev/ttyUSB0", "No such file or directory", "没有找到任何串口"}},
        {"no node, others found",
         [](FakeSerialSystem& s) {
             s.nodes.erase(kDevice);
             s.dirs["/sys/class/tty"] = {"ttyUSB1"};
             s.links["/sys/class/tty/ttyUSB1/device"] = "/sys/devices/usb1/1-2/1-2:1.0/ttyUSB1";
             s.files["/sys/devices/usb1/1-2/product"] = "FT232R USB UART\n";
         },
         SerialError::NoSuchDevice,
         {"找到的串口：/dev/ttyUSB1（FT232R USB UART）"}},
        {"a node with no UART",
         [](FakeSerialSystem& s) { s.node().open_errno = EIO; },
         SerialError::NoSuchDevice,
         {"/dev/ttyUSB0", "Input/output error"}},
        {"permission, group dialout",
         [](FakeSerialSystem& s) { s.node().open_errno = EACCES; },
         SerialError::Permission,
         {"Permission denied", "dialout", "sudo adduser $USER dialout"}},
        {"permission, group uucp",
         [](FakeSerialSystem& s) {
             s.node().open_errno = EACCES;
             s.node().group = "uucp";
         },
         SerialError::Permission,
         {"sudo adduser $USER uucp"}},
        {"permission, root only",
         [](FakeSerialSystem& s) {
             s.node().open_errno = EPERM;
             s.node().group = "root";
         },
         SerialError::Permission,
         {"root", "sudo adduser $USER dialout"}},
        {"exclusive elsewhere",
         [](FakeSerialSystem& s) { s.node().exclusive = true; },
         SerialError::InUse,
         {"/dev/ttyUSB0", "Device or resource busy"}},
        {"exclusive elsewhere, opened as root",
         [](FakeSerialSystem& s) {
             s.root = true;
             s.node().exclusive = true;
         },
         SerialError::InUse,
         {"/dev/ttyUSB0"}},
        {"locked elsewhere",
         [](FakeSerialSystem& s) { s.node().locked_elsewhere = true; },
         SerialError::InUse,
         {"/dev/ttyUSB0", "flock", "fuser -v /dev/ttyUSB0"}},
        {"not a terminal",
         [](FakeSerialSystem& s) { s.node().get_errno = ENOTTY; },
         SerialError::NotATerminal,
         {"/dev/ttyUSB0", "TCGETS2", "/dev/ttyACM0"}},
        {"exclusive refused",
         [](FakeSerialSystem& s) { s.node().exclusive_errno = ENOTTY; },
         SerialError::NotATerminal,
         {"TIOCEXCL"}},
        {"gone while setting up",
         [](FakeSerialSystem& s) { s.node().set_errno = ENODEV; },
         SerialError::Unplugged,
         {"TCSETS2", "No such device"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualClock case_clock;
        FakeSerialSystem s(case_clock);
        s.nodes[kDevice];
        c.setup(s);
        SerialPort p(kDevice, case_clock, s);
        const SerialStatus status = p.Open(9600);
        EXPECT_EQ(status.error, c.error);
        for (const std::string& part : c.says)
            EXPECT_NE(status.reason.find(part), std::string::npos) << status.reason;
        EXPECT_FALSE(p.IsOpen());
        EXPECT_EQ(s.OpenDescriptors(), 0u);
        if (c.name.rfind("exclusive elsewhere", 0) == 0) {
            EXPECT_TRUE(s.nodes[kDevice].exclusive) << "the other program keeps its port";
        } else {
            EXPECT_FALSE(s.nodes[kDevice].exclusive) << "nothing of this program's stays set";
        }
    }
}

TEST_F(SerialPortTest, AReplyThatIsThereCostsOneRead) {
    Opened();
    Arrives(0, {0x06});
    std::uint8_t reply = 0;
    std::size_t received = 0;
    ASSERT_TRUE(port.Read(&reply, 1, 100, received).ok());
    EXPECT_EQ(reply, 0x06);
    EXPECT_EQ(received, 1u);
    EXPECT_EQ(sys.reads, 1);
    EXPECT_EQ(sys.polls, 0);
}

// A reply to a request just written is waited for before the first read: a read then would
// find nothing. The wait is still no loss when the bytes are there, or the time is up.
TEST_F(SerialPortTest, TheCallsOfAReadThatWaitsFirstOrLooksFirst) {
    struct Case {
        const char* name;
        bool wait_first;
        std::int64_t at_us;  // the reply's arrival; -1: none
        std::int32_t timeout_ms;
        bool ok;
        int reads, polls;
        std::int64_t end_us;
    };
    const Case cases[] = {
        {"looks first, reply later", false, 3000, 100, true, 2, 1, 3000},
        {"waits first, reply later", true, 3000, 100, true, 1, 1, 3000},
        {"waits first, reply there", true, 0, 100, true, 1, 1, 0},
        {"waits first, no time left, reply there", true, 0, 0, true, 1, 0, 0},
        {"waits first, silence", true, -1, 100, false, 1, 1, 100000},
        {"waits first, reply after the deadline", true, 100001, 100, false, 1, 1, 100000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualClock vc;
        FakeSerialSystem s(vc);
        s.nodes[kDevice];
        SerialPort p(kDevice, vc, s);
        ASSERT_TRUE(p.Open(9600).ok());
        s.reads = s.polls = 0;
        if (c.at_us >= 0)
            s.line.push_back({c.at_us, {0x06}});
        std::uint8_t reply = 0;
        std::size_t received = 0;
        const SerialStatus status = p.Read(&reply, 1, c.timeout_ms, received, c.wait_first);
        EXPECT_EQ(status.ok(), c.ok) << status.reason;
        EXPECT_EQ(received, c.ok ? 1u : 0u);
        EXPECT_EQ(reply, c.ok ? 0x06 : 0);
        EXPECT_EQ(s.reads, c.reads);
        EXPECT_EQ(s.polls, c.polls);
        EXPECT_EQ(vc.NowUs(), c.end_us);
    }
}

TEST_F(SerialPortTest, ReadGathersPiecesUntilItHasAll) {
    Opened();
    sys.read_chunk = 2;
    Arrives(0, {'A', 'D'});
    Arrives(5000, {'u', 'C', '7'});
    Arrives(12000, {'0', '2'});
    Bytes buffer(7);
    std::size_t received = 0;
    const SerialStatus status = port.Read(buffer.data(), buffer.size(), 100, received);
    ASSERT_TRUE(status.ok()) << status.reason;
    EXPECT_EQ(received, 7u);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "ADuC702");
    EXPECT_EQ(clock.NowUs(), 12000) << "it stops waiting when the last byte is in";
}

TEST_F(SerialPortTest, ReadEndsAtItsDeadlineWithWhatCame) {
    Opened();
    clock.AdvanceUs(1000000);  // the deadline counts from the call
    Arrives(1010000, {1, 2, 3});
    Bytes buffer(5, 0);
    std::size_t received = 0;
    const SerialStatus status = port.Read(buffer.data(), buffer.size(), 100, received);
    EXPECT_EQ(status.error, SerialError::TimedOut);
    EXPECT_FALSE(IsPortFailure(status.error));
    EXPECT_EQ(received, 3u);
    EXPECT_EQ(buffer, (Bytes{1, 2, 3, 0, 0}));
    EXPECT_EQ(clock.NowUs(), 1100000) << "waited exactly to the deadline";
    EXPECT_TRUE(port.IsOpen()) << "a quiet line is no failure of the port";
}

TEST_F(SerialPortTest, ABytesArrivalJustBeforeOrAfterTheDeadlineDecides) {
    for (const auto& [at_us, in_time] :
         {std::pair{99999, true}, std::pair{100000, true}, std::pair{100001, false}}) {
        SCOPED_TRACE(at_us);
        VirtualClock c;
        FakeSerialSystem s(c);
        s.nodes[kDevice];
        SerialPort p(kDevice, c, s);
        ASSERT_TRUE(p.Open(9600).ok());
        s.line.push_back({at_us, {0x06}});
        std::uint8_t reply = 0;
        std::size_t received = 0;
        const SerialStatus status = p.Read(&reply, 1, 100, received);
        EXPECT_EQ(status.ok(), in_time) << status.reason;
        EXPECT_EQ(received, in_time ? 1u : 0u);
        EXPECT_LE(c.NowUs(), 100000) << "never waits past the deadline";
    }
}

TEST_F(SerialPortTest, ReadGoesOnAfterASignal) {
    Opened();
    Arrives(0, {7});
    sys.read_errnos = {EINTR};
    std::uint8_t reply = 0;
    std::size_t received = 0;
    ASSERT_TRUE(port.Read(&reply, 1, 100, received).ok());
    EXPECT_EQ(reply, 7);
}

TEST_F(SerialPortTest, WriteSendsEveryByteInPieces) {
    Opened();
    sys.write_chunk = 3;
    const Bytes packet = {0x07, 0x0E, 0x06, 0x45, 0x00, 0x00, 0x02, 0x00, 0x01, 0xB2};
    std::size_t written = 0;
    ASSERT_TRUE(port.Write(packet.data(), packet.size(), 100, &written).ok());
    EXPECT_EQ(written, packet.size());
    EXPECT_EQ(sys.received_by_device, packet);
    EXPECT_EQ(sys.writes, 4);
}

TEST_F(SerialPortTest, WriteWaitsWhileTheDeviceIsFull) {
    Opened();
    sys.write_blocked_until_us = 20000;
    sys.write_errnos = {EINTR};
    const Bytes packet = {0x08};
    ASSERT_TRUE(port.Write(packet.data(), packet.size(), 50).ok());
    EXPECT_EQ(sys.received_by_device, packet);
    EXPECT_EQ(clock.NowUs(), 20000);
}

TEST_F(SerialPortTest, WriteEndsAtItsDeadline) {
    Opened();
    sys.write_chunk = 2;
    const Bytes packet = {1, 2, 3, 4, 5};
    // Two bytes go, then the device takes nothing until long after the deadline.
    Bytes first(packet.begin(), packet.begin() + 2);
    ASSERT_TRUE(port.Write(first.data(), first.size(), 50).ok());
    sys.write_blocked_until_us = 80000;
    std::size_t written = 99;
    const SerialStatus status = port.Write(packet.data() + 2, 3, 50, &written);
    EXPECT_EQ(status.error, SerialError::TimedOut);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(clock.NowUs(), 50000);
    EXPECT_NE(status.reason.find("50"), std::string::npos) << status.reason;
    EXPECT_TRUE(port.IsOpen());
}

TEST_F(SerialPortTest, UnplugDuringUseClosesThePortAndBecomesATransportFailure) {
    struct Case {
        std::string name;
        bool reading;
        std::function<void(FakeSerialSystem&)> setup;
        std::string says;
    };
    const Case cases[] = {
        {"read EIO", true, [](FakeSerialSystem& s) { s.read_errnos = {EIO}; },
         "Input/output error"},
        {"read ENXIO", true, [](FakeSerialSystem& s) { s.read_errnos = {ENXIO}; }, "read"},
        {"read ENODEV", true, [](FakeSerialSystem& s) { s.read_errnos = {ENODEV}; }, "read"},
        {"read of a hung-up line", true, [](FakeSerialSystem& s) { s.hung_up = true; }, "read"},
        {"hang-up while waiting", true,
         [](FakeSerialSystem& s) {
             // Nothing there at first; the line hangs up during the wait.
             s.read_errnos = {EAGAIN};
             s.hung_up = true;
         },
         "read"},
        {"write EIO", false, [](FakeSerialSystem& s) { s.write_errnos = {EIO}; }, "write"},
        {"write ENODEV", false, [](FakeSerialSystem& s) { s.write_errnos = {ENODEV}; },
         "No such device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualClock case_clock;
        FakeSerialSystem s(case_clock);
        s.nodes[kDevice];
        SerialPort p(kDevice, case_clock, s);
        ASSERT_TRUE(p.Open(9600).ok());
        c.setup(s);
        Bytes buffer(4, 0);
        std::size_t moved = 0;
        const SerialStatus status = c.reading ? p.Read(buffer.data(), 4, 100, moved)
                                              : p.Write(buffer.data(), 4, 100, &moved);
        EXPECT_EQ(status.error, SerialError::Unplugged);
        EXPECT_TRUE(IsPortFailure(status.error));
        EXPECT_NE(status.reason.find("/dev/ttyUSB0"), std::string::npos) << status.reason;
        EXPECT_NE(status.reason.find(c.says), std::string::npos) << status.reason;
        EXPECT_FALSE(p.IsOpen());
        EXPECT_EQ(s.OpenDescriptors(), 0u) << "the kernel can free the device";

        const SerialPortFailure failure(status.reason);
        EXPECT_EQ(failure.Message(), status.reason);
        EXPECT_FALSE(failure.ClosesProgram());
        EXPECT_EQ(p.Read(buffer.data(), 1, 10, moved).error, SerialError::NotOpen);
    }
}

TEST_F(SerialPortTest, AnotherRefusalDuringUseKeepsThePortOpen) {
    Opened();
    sys.read_errnos = {EOVERFLOW};
    std::uint8_t byte = 0;
    std::size_t received = 0;
    const SerialStatus status = port.Read(&byte, 1, 100, received);
    EXPECT_EQ(status.error, SerialError::Failed);
    EXPECT_TRUE(IsPortFailure(status.error));
    EXPECT_TRUE(port.IsOpen());
}

TEST_F(SerialPortTest, FlushInputDropsWhatWaitedOnly) {
    Opened();
    Arrives(0, {0x55, 0x55});
    ASSERT_TRUE(port.FlushInput().ok());
    EXPECT_EQ(sys.log, (Log{"TCFLSH 0"}));
    EXPECT_TRUE(sys.Available().empty());
    Arrives(1000, {0x06});
    std::uint8_t reply = 0;
    std::size_t received = 0;
    ASSERT_TRUE(port.Read(&reply, 1, 100, received).ok());
    EXPECT_EQ(reply, 0x06);
}

TEST_F(SerialPortTest, OpenDiscardsStaleBytes) {
    Arrives(0, {'g', 'a', 'r', 'b'});
    Opened();
    std::uint8_t byte = 0;
    std::size_t received = 0;
    EXPECT_EQ(port.Read(&byte, 1, 10, received).error, SerialError::TimedOut);
}

TEST_F(SerialPortTest, ModemLinesAreTouchedOnlyWhenAsked) {
    Opened();
    Arrives(0, {1});
    std::uint8_t byte = 0;
    std::size_t received = 0;
    ASSERT_TRUE(port.Read(&byte, 1, 10, received).ok());
    ASSERT_TRUE(port.Write(&byte, 1, 10).ok());
    EXPECT_TRUE(sys.log.empty()) << "reads and writes make no other call";

    ModemLines lines;
    ASSERT_TRUE(port.GetModemLines(lines).ok());
    EXPECT_TRUE(lines.dtr);
    EXPECT_TRUE(lines.rts);
    EXPECT_TRUE(lines.cts);
    EXPECT_FALSE(lines.dsr);
    ASSERT_TRUE(port.SetModemLine(ModemLine::Dtr, false).ok());
    EXPECT_EQ(sys.node().modem_bits, TIOCM_RTS | TIOCM_CTS) << "RTS stays as it was";
    ASSERT_TRUE(port.SetModemLine(ModemLine::Rts, false).ok());
    ASSERT_TRUE(port.SetModemLine(ModemLine::Dtr, true).ok());
    EXPECT_EQ(sys.node().modem_bits, TIOCM_DTR | TIOCM_CTS);

    sys.log.clear();
    port.Close();
    EXPECT_EQ(sys.log, (Log{"TIOCNXCL", "close"})) << "closing sets no line";
}

TEST_F(SerialPortTest, ADeviceWithoutModemLinesSaysSo) {
    sys.node().modem_errno = ENOTTY;
    Opened();
    ModemLines lines;
    EXPECT_EQ(port.GetModemLines(lines).error, SerialError::NoModemLines);
    const SerialStatus status = port.SetModemLine(ModemLine::Rts, true);
    EXPECT_EQ(status.error, SerialError::NoModemLines);
    EXPECT_NE(status.reason.find("DTR/RTS"), std::string::npos) << status.reason;
    EXPECT_TRUE(port.IsOpen());
}

TEST_F(SerialPortTest, AClosedPortRefusesEveryOperation) {
    std::uint8_t byte = 0;
    std::size_t moved = 7;
    ModemLines lines;
    EXPECT_EQ(port.Read(&byte, 1, 10, moved).error, SerialError::NotOpen);
    EXPECT_EQ(moved, 0u);
    EXPECT_EQ(port.Write(&byte, 1, 10).error, SerialError::NotOpen);
    EXPECT_EQ(port.FlushInput().error, SerialError::NotOpen);
    EXPECT_EQ(port.SetBaud(9600).error, SerialError::NotOpen);
    EXPECT_EQ(port.GetModemLines(lines).error, SerialError::NotOpen);
    EXPECT_EQ(port.SetModemLine(ModemLine::Dtr, true).error, SerialError::NotOpen);
    EXPECT_TRUE(sys.log.empty());
}

TEST(ListSerialPortsTest, ListsTerminalsWithADeviceWithTheirNamesAndProducts) {
    VirtualClock clock;
    FakeSerialSystem s(clock);
    s.dirs["/sys/class/tty"] = {"tty0",  "ttyS1",   "ttyUSB10", "console",
                                "ttyS0", "ttyUSB2", "ttyACM0",  "ptmx"};
    s.dirs["/dev/serial/by-id"] = {"usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
                                   "usb-Arduino_Uno_8573-if00"};
    s.links["/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"] = "/dev/ttyUSB2";
    s.links["/dev/serial/by-id/usb-Arduino_Uno_8573-if00"] = "/dev/ttyACM0";
    // Two 8250 ports, of which only ttyS0 has a UART.
    s.links["/sys/class/tty/ttyS0/device"] = "/sys/devices/pnp0/00:04";
    s.files["/sys/class/tty/ttyS0/type"] = "4\n";
    s.links["/sys/class/tty/ttyS1/device"] = "/sys/devices/platform/serial8250";
    s.files["/sys/class/tty/ttyS1/type"] = "0\n";
    // USB: the product text sits on the device, above the interface and the port.
    s.links["/sys/class/tty/ttyUSB2/device"] =
        "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/ttyUSB2";
    s.files["/sys/devices/pci0000:00/0000:00:14.0/usb1/1-3/product"] = "FT232R USB UART\n";
    s.links["/sys/class/tty/ttyUSB10/device"] =
        "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.0/ttyUSB10";
    s.links["/sys/class/tty/ttyACM0/device"] =
        "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-5/1-5:1.0";
    s.files["/sys/devices/pci0000:00/0000:00:14.0/usb1/1-5/product"] = "Arduino Uno";

    const std::vector<SerialPortInfo> ports = ListSerialPorts(s);
    ASSERT_EQ(ports.size(), 4u);
    EXPECT_EQ(ports[0].path, "/dev/ttyACM0");
    EXPECT_EQ(ports[0].by_id, "/dev/serial/by-id/usb-Arduino_Uno_8573-if00");
    EXPECT_EQ(ports[0].product, "Arduino Uno");
    EXPECT_EQ(ports[1].path, "/dev/ttyS0");
    EXPECT_EQ(ports[1].by_id, "");
    EXPECT_EQ(ports[1].product, "");
    EXPECT_EQ(ports[2].path, "/dev/ttyUSB2");
    EXPECT_EQ(ports[2].by_id, "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    EXPECT_EQ(ports[2].product, "FT232R USB UART");
    EXPECT_EQ(ports[3].path, "/dev/ttyUSB10") << "by number, not by text";
    EXPECT_EQ(ports[3].product, "") << "a bridge that gives no product text";
}

TEST(ListSerialPortsTest, EmptyWithoutSysfs) {
    VirtualClock clock;
    FakeSerialSystem s(clock);
    EXPECT_TRUE(ListSerialPorts(s).empty());
}

TEST(SerialWireTimeTest, TenBitsABytesRoundedUp) {
    EXPECT_EQ(SerialWireTimeUs(10, 9600), 10417);  // 10416.7 us
    EXPECT_EQ(SerialWireTimeUs(1, 115200), 87);    // 86.8 us
    EXPECT_EQ(SerialWireTimeUs(48, 57600), 8334);  // 8333.3 us
    EXPECT_EQ(SerialWireTimeUs(63488, 115200), 5511112);
    EXPECT_EQ(SerialWireTimeUs(0, 9600), 0);
    EXPECT_EQ(SerialWireTimeUs(5, 0), 0);
}

// A UART takes 3 % either way of the rate asked for, no more; 0 is a device that tells none.
TEST(SerialRateNearTest, ThreePercentEitherWayAndNoMore) {
    EXPECT_TRUE(SerialRateNear(115200, 115200));
    EXPECT_TRUE(SerialRateNear(118656, 115200));  // + 3456, 3 % exactly
    EXPECT_FALSE(SerialRateNear(118657, 115200));
    EXPECT_TRUE(SerialRateNear(111744, 115200));  // - 3456
    EXPECT_FALSE(SerialRateNear(111743, 115200));
    EXPECT_TRUE(SerialRateNear(9888, 9600));
    EXPECT_FALSE(SerialRateNear(9889, 9600));
    EXPECT_FALSE(SerialRateNear(0, 9600));
    EXPECT_FALSE(SerialRateNear(4000000, 9600));
}

TEST(CommonBaudRatesTest, RunFromSlowToTheUsualTop) {
    const std::vector<std::uint32_t>& rates = CommonBaudRates();
    ASSERT_FALSE(rates.empty());
    EXPECT_TRUE(std::is_sorted(rates.begin(), rates.end()));
    EXPECT_NE(std::find(rates.begin(), rates.end(), 9600u), rates.end());
    EXPECT_EQ(rates.back(), 115200u);
}

}  // namespace
}  // namespace pelicoro
