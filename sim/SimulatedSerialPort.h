// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "link/SerialSystem.h"
#include "sim/SimOptions.h"
#include "sim/SimulatedBoard.h"

namespace pelicoro::sim {

// How the simulated serial port and the chip's UART loader behave.
struct SimSerialPortOptions {
    std::string device = "/dev/ttyUSB0";                    // its node; any terminal name
    std::string product = "Pelicoro simulated USB serial";  // the USB product text in sysfs
    // The highest rate the loader measures a backspace at: 115200 for the ADuC702x, 38400
    // for an ADuC7060-like part. A faster backspace leaves it at a wrong rate.
    std::uint32_t loader_max_baud = 115200;
    int open_errno = 0;                // opening the node fails with this (EACCES, ...)
    bool locked_elsewhere = false;     // another program holds the node's flock
    std::string group = "dialout";     // the group owning the node
    int unplugged_errno = EIO;         // every call on a descriptor once it is unplugged
    std::size_t output_buffer = 4096;  // bytes the terminal takes before a write waits
};

// A serial port (a USB-serial cable) with an ADuC7026's UART download loader on its far end,
// standing in for the kernel's terminal layer behind SerialPort's system calls: the
// byte-stream front of SimulatedBoard. The loader shares the board's kernel packets and
// flash (PacketKernel) with the I2C fronts; only how bytes arrive and when they answer is
// its own.
//
// The line: the rate set with TCSETS2 is the line's, 10 bits a byte (start, 8 data, stop)
// on the board's clock, both ways. A write takes what fits in the output buffer at once;
// each byte reaches the chip when its wire time has passed after the one before. A reply
// byte becomes readable when its wire time has passed after the chip sent it; poll waits on
// the clock (its sleep) until then or until its timeout. The settings are kept and reported
// back as a pseudo-terminal does (any rate, no line processing: a host has to ask for raw
// mode, and the bytes pass unchanged either way). TIOCEXCL refuses further opens with
// EBUSY, flock is held per descriptor, TCFLSH drops the bytes received (TCIFLUSH) or not
// yet sent (TCOFLUSH).
//
// The loader, after the chip's reset (the board's ResetChip):
// - waits for a backspace (0x08) and measures the line's rate on it; it answers its
//   identification, the 24 characters of the I2C kernel's, then CR LF (26 bytes);
// - a first byte that is no backspace, or a backspace faster than loader_max_baud, leaves
//   it at a wrong rate: from then on it answers each byte it receives (the first one too)
//   with garbage, a fixed sequence from the reset, and never understands a packet, until
//   the reset;
// - after the identification it reads packets (see PacketKernel): it hunts for 07 0E
//   (other bytes between packets, another backspace among them, are dropped), takes the
//   length byte and the N + 1 bytes after it, and answers one byte, 06 or 07, once the
//   erase or programming time of the packet has passed. Bytes that arrive while it erases
//   or programs are lost. A line whose rate was changed after the backspace reaches it as
//   garbage, and its answers reach the host as garbage;
// - after an accepted R it runs the user program and answers nothing until the reset.
// The word at 0x14..0x17 is written as received (the forcing belongs to the host's I2C
// path, not to either kernel).
//
// Faults: refuse_packet, reply, erase_ms_per_page and program_us_per_byte are the chip's;
// flip_bit flips the k-th data bit on the line (either way, least significant bit of a byte
// first) and drop_byte loses the k-th byte on the line (either way); no_chip: nothing
// answers; fail_port_access counts the calls on the node (open, read, write, poll, the
// ioctls and flock) and unplugs the cable at the k-th, which fails: from then on every call
// on a descriptor from before fails with unplugged_errno (poll says POLLHUP | POLLERR) and
// the node is gone (open: ENOENT) until PlugIn; driver_refuses makes opening fail with
// EACCES. nack_byte, stretch_us and hold_scl have no meaning on a serial line, and
// swap_board_ms is not followed.
//
// The modem lines: as Linux does, the first open turns DTR and RTS on and the last close
// turns them off (HUPCL, which a fresh terminal has); TIOCMSET sets them, TIOCMGET reports
// them with CTS and DSR on. They can carry the chip's RESET and BM (reset_wire, bm_wire: "dtr",
// "~rts"), through the UART chip's DTR#/RTS# pin, low while its line is on. While nobody has
// the port open, or the cable is out, the lines count as driven by nobody.
//
// options.trace_file gets a byte log: text, one line per burst (the bytes one write put on
// the line, or one answer of the loader) with the time its first byte starts on the clock,
// its direction (H>C host to chip, C>H chip to host), the count and the bytes as sent, and
// what the line did to them; the rate changes, the reset, the unplugging and, with a wire,
// each change of the chip's RESET and BM pins are lines too.
class SimulatedSerialPort final : public SerialSystem, public SimulatedBoard {
public:
    // Throws std::runtime_error as SimulatedBoard does, or for a log file that cannot be
    // created.
    explicit SimulatedSerialPort(Clock& clock, SimOptions options = {},
                                 SimSerialPortOptions port = {});
    ~SimulatedSerialPort() override;

    int Open(const std::string& path, int flags) override;
    int Close(int fd) override;
    ssize_t Read(int fd, void* buffer, std::size_t count) override;
    ssize_t Write(int fd, const void* buffer, std::size_t count) override;
    int Poll(int fd, short events, short& revents, int timeout_ms) override;
    int GetSettings(int fd, termios2& settings) override;
    int SetSettings(int fd, const termios2& settings) override;
    int Flush(int fd, int queue) override;
    int SetExclusive(int fd, bool on) override;
    int GetExclusive(int fd, bool& on) override;
    int GetModemLines(int fd, int& lines) override;
    int SetModemLines(int fd, int lines) override;
    int Lock(int fd, int operation) override;
    int Errno() const override;
    std::string OwnerGroup(const std::string& path) override;
    std::vector<std::string> ListDirectory(const std::string& path) override;
    bool ReadFile(const std::string& path, std::string& contents) override;
    std::string ResolvePath(const std::string& path) override;

    // The cable is pulled out: the node goes, and every call on a descriptor opened before
    // fails with unplugged_errno. PlugIn brings a new node under the same name;
    // descriptors from before stay dead.
    void Unplug();
    void PlugIn();
    bool PluggedIn() const;

    SimSerialPortOptions& Port();
    // Ends the byte log, if any; false when it could not be written completely.
    bool CloseTrace(std::string* reason = nullptr) override;

    std::uint64_t SystemCalls() const;  // calls on the node so far (see fail_port_access)
    std::uint64_t LineBytes() const;    // bytes on the line so far, either way (drop_byte)
    std::uint32_t LineBaud() const;     // the rate the line runs at now
    // The rate the loader measured on the backspace; 0 before it, or at a wrong rate.
    std::uint32_t LoaderBaud() const;

private:
    void OnChipReset() override;
    std::optional<bool> FrontLine(const PinSpec& line) const override;
    void OnPinsChanged(PinLevel reset, PinLevel bm) override;

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace pelicoro::sim
