// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "console/Text.h"
#include "link/TransportFailure.h"
#ifdef _WIN32
#include "link/SerialSystem_win32.h"
#else
#include "link/SerialSystem.h"
#endif

namespace pelicoro {

// What went wrong on a serial port, so that callers can act on the kind; the text for the
// user comes with it (SerialStatus::reason).
enum class SerialError {
    None,
    NoSuchDevice,  // no node, or a node with no UART behind it
    Permission,    // the node's group does not include the user
    InUse,         // another program holds it (exclusive open, or its lock)
    NotATerminal,  // the path is no terminal device
    BadRate,       // the device does not take the baud rate
    Unplugged,     // the device went away while open: the port is closed
    NoModemLines,  // the device has no DTR/RTS to set or read
    TimedOut,      // the deadline passed first; the bytes moved so far are counted
    NotOpen,
    Failed,  // any other refusal of the system
};

// The outcome of one port operation: None, or the kind with the reason for the user (UTF-8,
// with what to do about it).
struct SerialStatus {
    SerialError error = SerialError::None;
    std::string reason;

    bool ok() const { return error == SerialError::None; }
    explicit operator bool() const { return ok(); }
};

// A failure of the port that ends a command (the device unplugged, or refusing to read or
// write), for a transport over the port to throw. The port can be plugged in again and the
// command retried, so the program stays open.
class SerialPortFailure : public TransportFailure {
public:
    explicit SerialPortFailure(const std::string& message)
        : TransportFailure(message, message, Tr("串口错误"), false) {}
};

// True for the kinds that mean the port itself failed during use (as opposed to a quiet
// line, which is TimedOut).
bool IsPortFailure(SerialError error);

// The modem lines, as the device reports them.
struct ModemLines {
    bool dtr = false;  // outputs
    bool rts = false;
    bool cts = false;  // inputs
    bool dsr = false;
    bool dcd = false;
    bool ri = false;
};

enum class ModemLine { Dtr, Rts };

// One serial port the kernel knows.
struct SerialPortInfo {
    std::string path;     // "/dev/ttyUSB0"
    std::string by_id;    // its /dev/serial/by-id/... name; empty when it has none
    std::string product;  // the USB device's product text; empty when not on USB
    std::string device;   // Windows: the driver's name for it (\Device\Serial0); else empty
};

// The serial ports that sysfs shows (terminals with a device behind them; 8250 UARTs only
// when a UART answered), or on Windows the COM ports the registry's device map names,
// ordered by name. Only for showing them to the user.
std::vector<SerialPortInfo> ListSerialPorts(SerialSystem& system = DefaultSerialSystem());

// How long count bytes take on the line at baud, rounded up: 10 bits each (a start bit,
// 8 data bits, a stop bit). For the deadlines of a transport over the port.
std::int64_t SerialWireTimeUs(std::size_t bytes, std::uint32_t baud);

// The rates offered to the user; any other rate is tried as well, and refused when the
// device does not take it.
const std::vector<std::uint32_t>& CommonBaudRates();

// A terminal device (/dev/ttyUSB0, /dev/ttyACM0, /dev/ttyS0, /dev/serial/by-id/..., a
// pseudo-terminal) in raw 8N1 mode: every byte passes unchanged both ways, with no echo, no
// line editing, no flow control and no signals.
//
// While open the port is this program's alone: the terminal is made exclusive (TIOCEXCL:
// the kernel refuses other opens) and locked with flock (which root's opens, which TIOCEXCL
// lets through, and other serial programs respect), so no second program can interleave
// bytes.
//
// The modem lines are left as the kernel sets them on open unless SetModemLine is called;
// the port keeps HUPCL as it found it.
//
// Every wait is bounded by a deadline on the given clock and made in poll, with the time
// that remains. Reads and writes take what the device gives in pieces (partial reads and
// writes), so a whole reply that is already there costs one read.
//
// When the device goes away (EIO, ENXIO, ENODEV, or a hung-up line), the port closes its
// descriptor at once, so the kernel can free the device for its return, and says Unplugged.
//
// On Windows the path is a COM port ("COM3", or "\\.\COM3"), which Windows lets one program
// open at a time; the same settings, deadlines and errors come through the Win32 calls, each
// wait made in ReadFile or WriteFile with the port's timeouts set to the time that remains.
class SerialPort {
public:
    SerialPort(std::string device_path, Clock& clock, SerialSystem& system = DefaultSerialSystem());
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens, takes the port for this program, sets raw 8N1 at baud and discards whatever
    // waited in both directions.
    SerialStatus Open(std::uint32_t baud);
    void Close();
    bool IsOpen() const;
    const std::string& DevicePath() const { return path_; }
    // The rate the device reported back after the last successful setting; 0 while closed.
    std::uint32_t Baud() const { return baud_; }

    // Sets another rate on the open port; on a refusal the port keeps its rate.
    SerialStatus SetBaud(std::uint32_t baud);
    // Discards the bytes received and not yet read.
    SerialStatus FlushInput();

    // Writes all count bytes before timeout_ms has passed. On TimedOut or a failure,
    // written says how many went.
    SerialStatus Write(const std::uint8_t* bytes, std::size_t count, std::int32_t timeout_ms,
                       std::size_t* written = nullptr);
    // Reads exactly count bytes into buffer before timeout_ms has passed. received says how
    // many came, also on TimedOut (those are in buffer). The first call is a read, so bytes
    // that are there already cost that one call; with wait_first it is the poll instead, for
    // the reply to a request just written, which cannot have come back yet (its own bytes
    // are still on the line), so a read would only find nothing.
    SerialStatus Read(std::uint8_t* buffer, std::size_t count, std::int32_t timeout_ms,
                      std::size_t& received, bool wait_first = false);

    SerialStatus GetModemLines(ModemLines& lines);
    // Sets one output line, leaving the other lines as they are.
    SerialStatus SetModemLine(ModemLine line, bool on);

private:
    SerialStatus NotOpen() const;
    // Sets raw 8N1 at baud on the port and reads back what the device took.
    SerialStatus Configure(std::uint32_t baud);
#ifdef _WIN32
    // A call failed with error during use.
    SerialStatus UseFailed(const char* call, unsigned long error);
    // Sets the port's timeouts for the next read or write: a read returns what has come, or
    // waits up to read_ms for a first byte (0: not at all); a write waits up to write_ms.
    // Nothing is called when the port has them already.
    SerialStatus SetWaits(std::int64_t read_ms, std::int64_t write_ms);
#else
    // A read, write, poll or ioctl failed with err during use.
    SerialStatus UseFailed(const char* call, int err);
    SerialStatus HungUp(const char* call);
#endif

    std::string path_;
    Clock& clock_;
    SerialSystem& system_;
#ifdef _WIN32
    SerialSystem::Handle handle_ = nullptr;  // null while closed
    std::int64_t read_wait_ms_ = -1;         // the timeouts the port has; -1: not known
    std::int64_t write_wait_ms_ = -1;
    // The output lines as the port's settings or this program last set them: Windows cannot
    // read them back, and every SetCommState sets them again.
    bool dtr_ = false;
    bool rts_ = false;
#else
    int fd_ = -1;
#endif
    std::uint32_t baud_ = 0;
};

}  // namespace pelicoro
