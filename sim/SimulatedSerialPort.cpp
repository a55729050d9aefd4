// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/SimulatedSerialPort.h"

// The kernel's termios2; glibc's <termios.h> must stay out of this file.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <asm/termios.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <stdexcept>
#include <utility>

#include "link/SerialPort.h"
#include "sim/PacketKernel.h"
#include "sim/SimulatedNode.h"
#include "sim/TextLog.h"

namespace pelicoro::sim {

namespace {

constexpr const char* kClassDir = "/sys/class/tty";
constexpr const char* kByIdDir = "/dev/serial/by-id";
constexpr const char* kUsbDir = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1";
constexpr std::uint8_t kBackspace = 0x08;
constexpr std::uint8_t kStart1 = 0x07;
constexpr std::uint8_t kStart2 = 0x0E;
// Both ends sample each bit in its middle: over ten bits they tolerate a few percent.
constexpr std::uint32_t kRateTolerancePercent = 3;

// "ttyUSB0" of "/dev/ttyUSB0".
std::string NodeName(const std::string& device) {
    const std::size_t slash = device.rfind('/');
    return slash == std::string::npos ? device : device.substr(slash + 1);
}

// The rate a settings record names: its number when given, else its code.
std::uint32_t RateOf(const termios2& settings) {
    static constexpr struct {
        unsigned code;
        std::uint32_t rate;
    } kCodes[] = {{B50, 50},         {B75, 75},         {B110, 110},       {B134, 134},
                  {B150, 150},       {B200, 200},       {B300, 300},       {B600, 600},
                  {B1200, 1200},     {B1800, 1800},     {B2400, 2400},     {B4800, 4800},
                  {B9600, 9600},     {B19200, 19200},   {B38400, 38400},   {B57600, 57600},
                  {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600}};
    const unsigned code = settings.c_cflag & CBAUD;
    if (code == BOTHER)
        return settings.c_ospeed;
    for (const auto& entry : kCodes) {
        if (entry.code == code)
            return entry.rate;
    }
    return settings.c_ospeed;
}

bool SameRate(std::uint32_t a, std::uint32_t b) {
    const std::uint32_t difference = a > b ? a - b : b - a;
    return std::uint64_t{difference} * 100 <= std::uint64_t{b} * kRateTolerancePercent;
}

// A fresh pseudo-terminal's settings: line mode with echo, 8 bits, 38400 baud.
termios2 FreshSettings() {
    termios2 t{};
    t.c_iflag = ICRNL | IXON;
    t.c_oflag = OPOST | ONLCR;
    t.c_lflag = ICANON | ECHO | ECHOE | ECHOK | ISIG | IEXTEN;
    t.c_cflag = CS8 | CREAD | HUPCL | B38400;
    t.c_cc[VMIN] = 1;
    t.c_ispeed = t.c_ospeed = 38400;
    return t;
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    char byte[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(byte, sizeof byte, " %02X", b);
        text += byte;
    }
    return text;
}

struct Descriptor {
    int generation = 0;  // the node it was opened on
    bool locked = false;
};

}  // namespace

struct SimulatedSerialPort::Impl final : SimulatedNode<Descriptor> {
    Impl(SimulatedSerialPort& board_in, SimSerialPortOptions port_in)
        : SimulatedNode(board_in.BoardClock(), board_in.Faults(), board_in.Options().trace_file,
                        "byte log", 20),
          board(board_in),
          port(std::move(port_in)),
          chip(board.Chip()),
          wire(board.Wire()),
          settings(FreshSettings()) {
        if (log.IsOpen()) {
            Print("# Pelicoro simulated serial port " + port.device +
                  ": one burst a line.\n# time_us direction [count] bytes (H>C host to chip, "
                  "C>H chip to host) and what the line did\n");
        }
    }

    enum class Loader { WaitingForBackspace, WrongRate, Packets };

    // A byte under way, reaching its receiver at at_us.
    struct Travel {
        std::int64_t at_us;
        std::uint8_t byte;
    };

    const std::string& Device() const override { return port.device; }
    int OpenErrno() const override { return port.open_errno; }
    int UnpluggedErrno() const override { return port.unplugged_errno; }

    void OnUnplugged() override {
        exclusive = false;
        // What was under way goes with the cable.
        to_chip.clear();
        to_host.clear();
        received.clear();
        // Its modem lines went with it.
        board.FollowPins();
    }
    void OnPluggedIn() override {
        settings = FreshSettings();
        modem_lines &= ~(TIOCM_DTR | TIOCM_RTS);
    }

    // Time passes on the board's clock until at_us.
    void WaitUntil(std::int64_t at_us) {
        const std::int64_t us = at_us - clock.NowUs();
        if (us <= 0)
            return;
        if (us >= 1000)
            clock.SleepMs(static_cast<std::int32_t>(std::min<std::int64_t>(us / 1000, 0x7FFFFFFF)));
        const std::int64_t rest = at_us - clock.NowUs();
        if (rest > 0)
            clock.WaitUs(static_cast<std::int32_t>(rest));
    }

    // One byte crosses the line at the line's rate: the level of each data bit its receiver
    // gets (flip_bit), or false when it never arrives (drop_byte). note tells the log.
    bool Cross(std::uint8_t& byte, std::size_t index, std::string& note) {
        ++line_bytes;
        const std::uint8_t sent = byte;
        for (int bit = 0; bit < 8; ++bit) {
            const auto mask = static_cast<std::uint8_t>(1 << bit);
            if (wire.Bit((byte & mask) != 0) != ((byte & mask) != 0))
                byte ^= mask;
        }
        if (faults.drop_byte != 0 && faults.drop_byte == line_bytes) {
            note += "; byte " + std::to_string(index) + " lost";
            return false;
        }
        if (byte != sent) {
            char text[48];
            std::snprintf(text, sizeof text, "; byte %zu reached as %02X", index, byte);
            note += text;
        }
        return true;
    }

    // Bytes leave one end, one after the other from start_us on (or when the line is free).
    void Send(std::deque<Travel>& queue, std::int64_t& free_us, std::int64_t start_us,
              const std::vector<std::uint8_t>& bytes, const char* direction) {
        const std::int64_t start = std::max(start_us, free_us);
        const std::uint32_t baud = LineRate();
        std::string note;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            std::uint8_t byte = bytes[i];
            const bool arrives = Cross(byte, i, note);
            if (arrives)
                queue.push_back({start + SerialWireTimeUs(i + 1, baud), byte});
        }
        free_us = start + SerialWireTimeUs(bytes.size(), baud);
        Print(std::to_string(start) + " " + direction + " [" + std::to_string(bytes.size()) + "]" +
              Hex(bytes) + note + "\n");
    }

    std::uint32_t LineRate() const {
        const std::uint32_t rate = RateOf(settings);
        return rate == 0 ? 1 : rate;
    }

    // A byte as an end at another rate reads it: a fixed sequence since the reset, so a test
    // sees the same garbage every time.
    std::uint8_t Garbage() {
        garbage = garbage * 1103515245u + 12345u;
        // Never a letter of the identification's start, so it cannot pass for one.
        auto byte = static_cast<std::uint8_t>(garbage >> 16);
        if (byte == 'A')
            byte = 0xC1;
        return byte;
    }

    // The loader's answer leaves the chip at at_us.
    void Answer(std::int64_t at_us, const std::vector<std::uint8_t>& bytes) {
        std::vector<std::uint8_t> out = bytes;
        if (loader_baud != 0 && !SameRate(LineRate(), loader_baud)) {
            for (std::uint8_t& b : out)
                b = Garbage();
        }
        Send(to_host, chip_free_us, at_us, out, "C>H");
    }

    // The loader gets a byte at at_us.
    void Receive(std::int64_t at_us, std::uint8_t byte) {
        if (faults.no_chip || !chip.KernelAwake() || at_us < loader_busy_until_us)
            return;
        switch (loader) {
            case Loader::WaitingForBackspace:
                if (byte == kBackspace && LineRate() <= port.loader_max_baud) {
                    loader = Loader::Packets;
                    loader_baud = LineRate();
                    std::vector<std::uint8_t> id(chip.Identification().begin(),
                                                 chip.Identification().end());
                    id.push_back('\r');
                    id.push_back('\n');
                    Answer(at_us, id);
                } else {
                    loader = Loader::WrongRate;
                    Send(to_host, chip_free_us, at_us, {Garbage()}, "C>H");
                }
                return;
            case Loader::WrongRate:
                Send(to_host, chip_free_us, at_us, {Garbage()}, "C>H");
                return;
            case Loader::Packets:
                break;
        }
        if (!SameRate(LineRate(), loader_baud))
            byte = Garbage();
        // A backspace between packets, at the rate the loader took, is a host asking who is
        // there again (a new command on a port left open): the loader answers as it did at
        // first. Which way a real loader goes here the vendor's notes do not say; answering
        // keeps Read ID then Download on one open port working.
        if (request.empty() && byte == kBackspace) {
            std::vector<std::uint8_t> id(chip.Identification().begin(),
                                         chip.Identification().end());
            id.push_back('\r');
            id.push_back('\n');
            Answer(at_us, id);
            return;
        }
        // Hunting for the start of a frame, then its length, then the rest.
        if (request.empty() && byte != kStart1)
            return;
        if (request.size() == 1 && byte != kStart2) {
            request.clear();
            if (byte == kStart1)
                request.push_back(byte);
            return;
        }
        request.push_back(byte);
        if (request.size() < 3 || request.size() < std::size_t{request[2]} + 4)
            return;
        const PacketKernel::Outcome outcome = chip.HandlePacket(request.data(), request.size());
        request.clear();
        loader_busy_until_us = at_us + outcome.busy_us;
        Answer(loader_busy_until_us, {outcome.reply});
        if (outcome.run)
            chip.StartProgram();
    }

    // Moves the line on to the clock's time: the bytes that reached the chip by now are the
    // loader's, those that reached the host are readable.
    void Advance() {
        const std::int64_t now = clock.NowUs();
        while (!to_chip.empty() && to_chip.front().at_us <= now) {
            const Travel t = to_chip.front();
            to_chip.pop_front();
            Receive(t.at_us, t.byte);
        }
        while (!to_host.empty() && to_host.front().at_us <= now) {
            received.push_back(to_host.front().byte);
            to_host.pop_front();
        }
    }

    // When something next happens on the line; -1 when nothing is under way.
    std::int64_t NextEvent() const {
        std::int64_t next = -1;
        if (!to_chip.empty())
            next = to_chip.front().at_us;
        if (!to_host.empty() && (next < 0 || to_host.front().at_us < next))
            next = to_host.front().at_us;
        return next;
    }

    std::size_t OutputRoom() const {
        return to_chip.size() >= port.output_buffer ? 0 : port.output_buffer - to_chip.size();
    }

    SimulatedSerialPort& board;
    SimSerialPortOptions port;
    PacketKernel& chip;
    ChipWire& wire;

    bool exclusive = false;
    // The outputs are off until the port is opened.
    int modem_lines = TIOCM_CTS | TIOCM_DSR;
    termios2 settings;

    std::deque<Travel> to_chip;
    std::deque<Travel> to_host;
    std::vector<std::uint8_t> received;  // readable by the host
    std::int64_t host_free_us = 0;       // the host's end is sending until then
    std::int64_t chip_free_us = 0;
    std::uint64_t line_bytes = 0;

    Loader loader = Loader::WaitingForBackspace;
    std::uint32_t loader_baud = 0;
    std::int64_t loader_busy_until_us = 0;
    std::vector<std::uint8_t> request;
    std::uint32_t garbage = 0x5EED;
};

SimulatedSerialPort::SimulatedSerialPort(Clock& clock, SimOptions options,
                                         SimSerialPortOptions port)
    : SimulatedBoard(clock, std::move(options)),
      impl_(std::make_unique<Impl>(*this, std::move(port))) {
    FollowPins();
}

SimulatedSerialPort::~SimulatedSerialPort() = default;

int SimulatedSerialPort::Open(const std::string& path, int /*flags*/) {
    Impl& s = *impl_;
    if (!s.MayOpen(path))
        return -1;
    if (s.exclusive)
        return s.Fail(EBUSY);
    const bool first = !s.AnyOpen();
    const int fd = s.AddDescriptor({});
    if (first) {
        // The kernel raises DTR and RTS when a terminal is first opened.
        s.Advance();
        s.modem_lines |= TIOCM_DTR | TIOCM_RTS;
    }
    FollowPins();
    return fd;
}

int SimulatedSerialPort::Close(int fd) {
    Impl& s = *impl_;
    bool alive = false;
    if (s.CloseDescriptor(fd, alive) < 0)
        return -1;
    if (alive && !s.AnyOpen()) {
        // The last close of a terminal with HUPCL drops DTR and RTS.
        s.Advance();
        if ((s.settings.c_cflag & HUPCL) != 0)
            s.modem_lines &= ~(TIOCM_DTR | TIOCM_RTS);
        FollowPins();
    }
    return 0;
}

ssize_t SimulatedSerialPort::Read(int fd, void* buffer, std::size_t count) {
    Impl& s = *impl_;
    Descriptor* d = nullptr;
    if (!s.Call(fd, d))
        return -1;
    s.Advance();
    if (s.received.empty())
        return s.Fail(EAGAIN);
    const std::size_t n = std::min(count, s.received.size());
    std::copy_n(s.received.begin(), n, static_cast<std::uint8_t*>(buffer));
    s.received.erase(s.received.begin(), s.received.begin() + static_cast<std::ptrdiff_t>(n));
    return static_cast<ssize_t>(n);
}

ssize_t SimulatedSerialPort::Write(int fd, const void* buffer, std::size_t count) {
    Impl& s = *impl_;
    Descriptor* d = nullptr;
    if (!s.Call(fd, d))
        return -1;
    s.Advance();
    const std::size_t n = std::min(count, s.OutputRoom());
    if (n == 0)
        return count == 0 ? 0 : s.Fail(EAGAIN);
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    s.Send(s.to_chip, s.host_free_us, s.clock.NowUs(), std::vector<std::uint8_t>(bytes, bytes + n),
           "H>C");
    return static_cast<ssize_t>(n);
}

int SimulatedSerialPort::Poll(int fd, short events, short& revents, int timeout_ms) {
    Impl& s = *impl_;
    revents = 0;
    Descriptor* d = nullptr;
    if (!s.Call(fd, d)) {
        if (s.last_errno == EBADF) {
            revents = POLLNVAL;
            return 1;
        }
        // A hung-up terminal: poll says so, the next read or write fails.
        revents = POLLHUP | POLLERR;
        return 1;
    }
    const std::int64_t limit =
        timeout_ms < 0 ? -1 : s.clock.NowUs() + std::int64_t{timeout_ms} * 1000;
    for (;;) {
        s.Advance();
        if ((events & POLLIN) != 0 && !s.received.empty())
            revents |= POLLIN;
        if ((events & POLLOUT) != 0 && s.OutputRoom() > 0)
            revents |= POLLOUT;
        if (revents != 0)
            return 1;
        const std::int64_t next = s.NextEvent();
        if (next < 0 || (limit >= 0 && next > limit)) {
            // Nothing more comes in time (with no timeout, a real poll would wait for ever).
            if (limit >= 0)
                s.WaitUntil(limit);
            return 0;
        }
        s.WaitUntil(next);
    }
}

int SimulatedSerialPort::GetSettings(int fd, termios2& settings) {
    Impl& s = *impl_;
    Descriptor* d = nullptr;
    if (!s.Call(fd, d))
        return -1;
    settings = s.settings;
    return 0;
}

int SimulatedSerialPort::SetSettings(int fd, const termios2& settings) {
    Impl& s = *impl_;
    Descriptor* d = nullptr;
    if (!s.Call(fd, d))
        return -1;
    if (RateOf(settings) == 0 && (settings.c_cflag & CBAUD) == BOTHER)
        return s.Fail(EINVAL);
    s.Advance();
    const std::uint32_t before = s.LineRate();
    s.settings = settings;
    // As the kernel does: the rate comes back as a number too.
    s.settings.c_ispeed = s.settings.c_ospeed = RateOf(settings);
    if (s.LineRate() != before)
        s.Event("baud " + std::to_string(s.LineRate()));
    return 0;
}

int SimulatedSerialPort::Flush(int fd, int queue) {
    Impl& s = *impl_;
    Descriptor* d = nullptr;
    if (!s.Call(fd, d))
        return -1;
    if (queue != TCIFLUSH && queue != TCOFLUSH && queue != TCIOFLUSH)
        return s.Fail(EINVAL);
    s.Advance();
    if (queue != TCOFLUSH)
        s.received.clear();
    if (queue != TCIFLUSH) {
        s.to_chip.clear();
        s.host_free_us = std::min(s.host_free_us, s.clock.NowUs());
    }
    return 0;
}

int SimulatedSerialPort::SetExclusive(int fd, bool on) {
    Impl& s = *impl_;
    Descriptor* d = nullptr;
    if (!s.Call(fd, d))
        return -1;
    s.exclusive = on;
    return 0;
}

int SimulatedSerialPort::GetExclusive(int fd, bool& on) {
    Impl& s = *impl_;
    Descriptor* d = nullptr;
    if (!s.Call(fd, d))
        return -1;
    on = s.exclusive;
    return 0;
}

int SimulatedSerialPort::GetModemLines(int fd, int& lines) {
    Impl& s = *impl_;
    Descriptor* d = nullptr;
    if (!s.Call(fd, d))
        return -1;
    lines = s.modem_lines;
    return 0;
}

int SimulatedSerialPort::SetModemLines(int fd, int lines) {
    Impl& s = *impl_;
    Descriptor* d = nullptr;
    if (!s.Call(fd, d))
        return -1;
    // Only the outputs follow; the inputs are the far end's.
    const int outputs = TIOCM_DTR | TIOCM_RTS;
    s.Advance();
    s.modem_lines = (s.modem_lines & ~outputs) | (lines & outputs);
    FollowPins();
    return 0;
}

int SimulatedSerialPort::Lock(int fd, int operation) {
    Impl& s = *impl_;
    Descriptor* d = nullptr;
    if (!s.Call(fd, d))
        return -1;
    if ((operation & LOCK_UN) != 0) {
        d->locked = false;
        return 0;
    }
    const bool held =
        s.port.locked_elsewhere || std::any_of(s.fds.begin(), s.fds.end(), [&](const auto& entry) {
            return entry.first != fd && entry.second.locked && s.Alive(entry.second);
        });
    if (held)
        return s.Fail(EWOULDBLOCK);
    d->locked = true;
    return 0;
}

int SimulatedSerialPort::Errno() const {
    return impl_->last_errno;
}

std::string SimulatedSerialPort::OwnerGroup(const std::string& path) {
    const Impl& s = *impl_;
    return s.IsNode(path) ? s.port.group : std::string();
}

std::vector<std::string> SimulatedSerialPort::ListDirectory(const std::string& path) {
    const Impl& s = *impl_;
    if (!s.plugged)
        return {};
    if (path == kClassDir)
        return {NodeName(s.port.device)};
    if (path == kByIdDir)
        return {"usb-Pelicoro_simulated_USB_serial-if00-port0"};
    return {};
}

bool SimulatedSerialPort::ReadFile(const std::string& path, std::string& contents) {
    const Impl& s = *impl_;
    if (s.plugged && path == std::string(kUsbDir) + "/product") {
        contents = s.port.product + "\n";
        return true;
    }
    return false;
}

std::string SimulatedSerialPort::ResolvePath(const std::string& path) {
    const Impl& s = *impl_;
    if (!s.plugged)
        return {};
    const std::string node = NodeName(s.port.device);
    if (path == std::string(kClassDir) + "/" + node + "/device")
        return std::string(kUsbDir) + "/1-1:1.0/" + node;
    if (path == std::string(kByIdDir) + "/usb-Pelicoro_simulated_USB_serial-if00-port0" ||
        path == s.port.device)
        return "/dev/" + node;
    return {};
}

void SimulatedSerialPort::Unplug() {
    impl_->UnplugNow();
}

void SimulatedSerialPort::PlugIn() {
    impl_->PlugIn();
}

bool SimulatedSerialPort::PluggedIn() const {
    return impl_->plugged;
}

SimSerialPortOptions& SimulatedSerialPort::Port() {
    return impl_->port;
}

bool SimulatedSerialPort::CloseTrace(std::string* reason) {
    return impl_->log.Close(reason);
}

void SimulatedSerialPort::OnChipReset() {
    Impl& s = *impl_;
    s.Advance();
    // What the chip had still to send stops; the host's bytes under way reach the new loader.
    s.to_host.clear();
    s.chip_free_us = s.clock.NowUs();
    s.loader = Impl::Loader::WaitingForBackspace;
    s.loader_baud = 0;
    s.loader_busy_until_us = 0;
    s.request.clear();
    s.garbage = 0x5EED;
    s.Event("reset");
}

std::optional<bool> SimulatedSerialPort::FrontLine(const PinSpec& line) const {
    const Impl& s = *impl_;
    if (line.kind != PinKind::ModemLine || !s.AnyOpen())
        return std::nullopt;
    const int bit = line.modem == ModemPin::Dtr ? TIOCM_DTR : TIOCM_RTS;
    return (s.modem_lines & bit) != 0;
}

void SimulatedSerialPort::OnPinsChanged(PinLevel reset, PinLevel bm) {
    const auto level = [](PinLevel l) { return l == PinLevel::Asserted ? "low" : "high"; };
    impl_->Event(std::string("pins RESET ") + level(reset) + " BM " + level(bm));
}

std::uint64_t SimulatedSerialPort::SystemCalls() const {
    return impl_->calls;
}

std::uint64_t SimulatedSerialPort::LineBytes() const {
    return impl_->line_bytes;
}

std::uint32_t SimulatedSerialPort::LineBaud() const {
    return impl_->LineRate();
}

std::uint32_t SimulatedSerialPort::LoaderBaud() const {
    return impl_->loader_baud;
}

}  // namespace pelicoro::sim
