// SPDX-License-Identifier: GPL-2.0-or-later
#include "link/SerialPort.h"
#include "link/SerialPortTexts.h"

// The kernel's termios2; glibc's <termios.h> must stay out of this file.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <asm/termios.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

namespace pelicoro {

namespace {

constexpr const char* kClassDir = "/sys/class/tty";
constexpr const char* kByIdDir = "/dev/serial/by-id";

// The rates that have their own code in c_cflag. A rate among them is set by its code, which
// every driver knows; any other goes as BOTHER with the number itself.
struct RateCode {
    std::uint32_t rate;
    unsigned code;
};
constexpr RateCode kRateCodes[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

std::string Detail(const char* call, int err) {
    return SerialDetail(call, std::strerror(err));
}

bool IsGone(int err) {
    return err == EIO || err == ENXIO || err == ENODEV;
}

// The rate a settings record names: its number when the kernel filled it in, else its code.
std::uint32_t RateOf(const termios2& settings) {
    if (settings.c_ospeed != 0)
        return settings.c_ospeed;
    const unsigned code = settings.c_cflag & CBAUD;
    for (const RateCode& entry : kRateCodes) {
        if (entry.code == code)
            return entry.rate;
    }
    return 0;
}

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                             text.back() == '\t'))
        text.pop_back();
    return text;
}

// Why opening failed, with what the user can do about it.
SerialStatus OpenFailure(const std::string& path, const char* call, int err, SerialSystem& system) {
    const std::string detail = Detail(call, err);
    if (err == ENOENT)
        return SerialNoSuchPort(path, detail, ListSerialPorts(system));
    if (IsGone(err)) {
        return {
            SerialError::NoSuchDevice,
            Tr("串口 %1 后面没有设备%2：这个串口没有硬件，或 USB 串口线已拔出；请选择存在的串口，"
               "然后再试一次",
               {path, detail})};
    }
    if (err == EACCES || err == EPERM) {
        const std::string group = system.OwnerGroup(path);
        if (!group.empty() && group != "root") {
            return {SerialError::Permission,
                    Tr("没有权限使用串口 %1%2：它属于 %3 组，请把当前用户加入这个组（sudo "
                       "adduser $USER %3），然后重新登录",
                       {path, detail, group})};
        }
        return {SerialError::Permission,
                Tr("没有权限使用串口 %1%2：它只许 root 使用。请让它归 dialout 组（例如用一条 "
                   "udev 规则），把当前用户加入 dialout 组（sudo adduser $USER dialout），然后重新"
                   "登录",
                   {path, detail})};
    }
    if (err == EBUSY) {
        return {SerialError::InUse,
                Tr("串口 %1 正被另一个程序独占使用%2：请关闭那个程序（例如串口终端），然后再试一次",
                   {path, detail})};
    }
    if (err == ENOTTY || err == EINVAL) {
        return {SerialError::NotATerminal,
                Tr("%1 不是串口%2：请选择一个串口设备，例如 /dev/ttyUSB0、/dev/ttyACM0 或 "
                   "/dev/ttyS0",
                   {path, detail})};
    }
    return SerialCannotOpen(path, detail);
}

// N of a name ending in digits, for ordering ttyUSB2 before ttyUSB10.
std::pair<std::string, long> NameKey(const std::string& path) {
    std::size_t digits = path.size();
    while (digits > 0 && path[digits - 1] >= '0' && path[digits - 1] <= '9')
        --digits;
    if (digits == path.size() || path.size() - digits > 9)
        return {path, -1};
    return {path.substr(0, digits), std::stol(path.substr(digits))};
}

}  // namespace

std::vector<SerialPortInfo> ListSerialPorts(SerialSystem& system) {
    // by-id links name the node they point at.
    std::vector<std::pair<std::string, std::string>> by_id;  // node, link
    for (const std::string& entry : system.ListDirectory(kByIdDir)) {
        const std::string link = std::string(kByIdDir) + "/" + entry;
        const std::string node = system.ResolvePath(link);
        if (!node.empty())
            by_id.emplace_back(node, link);
    }
    std::sort(by_id.begin(), by_id.end());

    std::vector<SerialPortInfo> ports;
    for (const std::string& name : system.ListDirectory(kClassDir)) {
        const std::string dir = std::string(kClassDir) + "/" + name;
        // Virtual terminals, pseudo-terminals and the console have no device behind them.
        const std::string device = system.ResolvePath(dir + "/device");
        if (device.empty())
            continue;
        // The 8250 driver registers all its ports whether or not a UART is there; an empty
        // one has the port type 0 (unknown).
        std::string type;
        if (system.ReadFile(dir + "/type", type) && Trimmed(type) == "0")
            continue;
        SerialPortInfo port;
        port.path = "/dev/" + name;
        for (const auto& [node, link] : by_id) {
            if (node == port.path) {
                port.by_id = link;
                break;
            }
        }
        // The USB device is the first folder above the interface that has a product text.
        for (std::string up = device; up.size() > std::strlen("/sys/devices");) {
            std::string product;
            if (system.ReadFile(up + "/product", product)) {
                port.product = Trimmed(std::move(product));
                break;
            }
            const std::size_t slash = up.rfind('/');
            if (slash == std::string::npos || slash == 0)
                break;
            up.resize(slash);
        }
        ports.push_back(std::move(port));
    }
    std::sort(ports.begin(), ports.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) {
        return NameKey(a.path) < NameKey(b.path);
    });
    return ports;
}

SerialStatus SerialPort::Open(std::uint32_t baud) {
    Close();
    // O_NONBLOCK: neither the open (waiting for carrier) nor any read or write may block;
    // every wait is a poll with a deadline. O_NOCTTY: the port never becomes this program's
    // controlling terminal, so its line cannot send it signals.
    const int fd = system_.Open(path_, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return OpenFailure(path_, "open", system_.Errno(), system_);
    auto fail = [&](SerialStatus status) {
        system_.Close(fd);
        return status;
    };
    termios2 settings{};
    if (system_.GetSettings(fd, settings) < 0)
        return fail(OpenFailure(path_, "TCGETS2", system_.Errno(), system_));
    // The lock first: if another program holds it, this one has changed nothing yet.
    if (system_.Lock(fd, LOCK_EX | LOCK_NB) < 0) {
        const int err = system_.Errno();
        if (err == EWOULDBLOCK) {
            return fail({SerialError::InUse,
                         Tr("串口 %1 正被另一个程序使用（它锁住了这个串口）%2：请关闭那个程序，然后"
                            "再试一次（fuser -v %1 可以查出是哪个程序）",
                            {path_, Detail("flock", err)})});
        }
        return fail({SerialError::Failed, Tr("无法独占串口 %1%2", {path_, Detail("flock", err)})});
    }
    // A program that made the port exclusive without the lock still holds it; only root
    // gets this far past its flag, and clearing the flag on close would take it from it.
    // (A kernel without TIOCGEXCL cannot say; its EBUSY on open has said it for users.)
    bool held = false;
    if (system_.GetExclusive(fd, held) >= 0 && held) {
        return fail(
            {SerialError::InUse,
             Tr("串口 %1 正被另一个程序独占使用%2：请关闭那个程序（例如串口终端），然后再试一次",
                {path_, std::string()})});
    }
    if (system_.SetExclusive(fd, true) < 0)
        return fail(OpenFailure(path_, "TIOCEXCL", system_.Errno(), system_));
    fd_ = fd;
    SerialStatus status = Configure(baud);
    if (status.ok() && system_.Flush(fd_, TCIOFLUSH) < 0)
        status = UseFailed("TCFLSH", system_.Errno());
    if (!status.ok()) {
        Close();
        return status;
    }
    return {};
}

bool SerialPort::IsOpen() const {
    return fd_ >= 0;
}

void SerialPort::Close() {
    if (fd_ >= 0) {
        // The lock goes with the descriptor; the exclusive flag belongs to the terminal and
        // would outlive it.
        system_.SetExclusive(fd_, false);
        system_.Close(fd_);
    }
    fd_ = -1;
    baud_ = 0;
}

SerialStatus SerialPort::NotOpen() const {
    return SerialNotOpen(path_);
}

SerialStatus SerialPort::SetBaud(std::uint32_t baud) {
    if (fd_ < 0)
        return NotOpen();
    return Configure(baud);
}

SerialStatus SerialPort::Configure(std::uint32_t baud) {
    // Rate 0 would hang the line up (B0).
    if (baud == 0)
        return SerialRateRefused(path_, baud);
    termios2 settings{};
    if (system_.GetSettings(fd_, settings) < 0)
        return UseFailed("TCGETS2", system_.Errno());
    const termios2 before = settings;

    // Raw: no break, parity, stripping, CR/NL mapping or software flow control on input...
    settings.c_iflag &=
        ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                               IXOFF | IXANY | INPCK | IUCLC | IMAXBEL);
    // ...no output processing...
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    // ...no echo, line editing or signals...
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOPRT |
                                               ECHOKE | ICANON | ISIG | IEXTEN | TOSTOP | XCASE);
    // ...8 data bits, no parity, one stop bit, receiver on, modem status ignored, no
    // hardware flow control. HUPCL stays as it was.
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS |
                                               CBAUD | CIBAUD);
    settings.c_cflag |= CS8 | CREAD | CLOCAL;
    // A read returns what is there (O_NONBLOCK: EAGAIN when nothing is); the waiting happens
    // in poll. VMIN 1, not 0: with 0 an empty read gives 0, which must stay the sign of a
    // hung-up line.
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    const auto code = std::find_if(std::begin(kRateCodes), std::end(kRateCodes),
                                   [&](const RateCode& entry) { return entry.rate == baud; });
    settings.c_cflag |= code != std::end(kRateCodes) ? code->code : BOTHER;
    // The input rate follows the output rate (CIBAUD is 0).
    settings.c_ispeed = baud;
    settings.c_ospeed = baud;

    if (system_.SetSettings(fd_, settings) < 0) {
        const int err = system_.Errno();
        if (err == EINVAL)
            return SerialRateRefused(path_, baud);
        return UseFailed("TCSETS2", err);
    }
    // The device may have settled on another rate, or kept its old one.
    termios2 taken{};
    if (system_.GetSettings(fd_, taken) < 0)
        return UseFailed("TCGETS2", system_.Errno());
    const std::uint32_t actual = RateOf(taken);
    const bool rate_ok = SerialRateNear(actual, baud);
    const bool raw_ok = (taken.c_cflag & (CSIZE | PARENB | CSTOPB)) == CS8 &&
                        (taken.c_lflag & (ICANON | ECHO | ISIG)) == 0 &&
                        (taken.c_oflag & OPOST) == 0;
    if (!rate_ok || !raw_ok) {
        // Put back what was there, so a refused rate leaves the port as it worked before.
        system_.SetSettings(fd_, before);
        if (!rate_ok)
            return SerialRateSetOtherwise(path_, baud, actual);
        return SerialRawModeRefused(path_);
    }
    baud_ = actual;
    return {};
}

SerialStatus SerialPort::FlushInput() {
    if (fd_ < 0)
        return NotOpen();
    if (system_.Flush(fd_, TCIFLUSH) < 0)
        return UseFailed("TCFLSH", system_.Errno());
    return {};
}

SerialStatus SerialPort::HungUp(const char* call) {
    Close();
    return {
        SerialError::Unplugged,
        Tr("串口 %1 已断开（%2: 线路已挂断）：请重新插上 USB 串口线，然后再试一次", {path_, call})};
}

SerialStatus SerialPort::UseFailed(const char* call, int err) {
    if (IsGone(err)) {
        // Let the kernel finish removing the device: it waits for the last descriptor.
        Close();
        return SerialUnplugged(path_, Detail(call, err));
    }
    return SerialUseFailed(path_, Detail(call, err));
}

namespace {

// The milliseconds for poll until deadline_us, rounded up so a wait never ends early.
int RemainingMs(const Clock& clock, std::int64_t deadline_us) {
    const std::int64_t remaining = deadline_us - clock.NowUs();
    if (remaining <= 0)
        return 0;
    return static_cast<int>(std::min<std::int64_t>((remaining + 999) / 1000, INT_MAX));
}

}  // namespace

SerialStatus SerialPort::Write(const std::uint8_t* bytes, std::size_t count,
                               std::int32_t timeout_ms, std::size_t* written) {
    std::size_t done = 0;
    auto finish = [&](SerialStatus status) {
        if (written != nullptr)
            *written = done;
        return status;
    };
    if (fd_ < 0)
        return finish(NotOpen());
    const std::int64_t deadline = clock_.NowUs() + std::int64_t{std::max(timeout_ms, 0)} * 1000;
    while (done < count) {
        const ssize_t n = system_.Write(fd_, bytes + done, count - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        const int err = n < 0 ? system_.Errno() : EAGAIN;
        if (err == EINTR)
            continue;
        if (err != EAGAIN && err != EWOULDBLOCK)
            return finish(UseFailed("write", err));
        const int wait = RemainingMs(clock_, deadline);
        if (wait == 0)
            return finish(SerialWriteTimedOut(path_, timeout_ms, done, count));
        short revents = 0;
        if (system_.Poll(fd_, POLLOUT, revents, wait) < 0) {
            const int poll_err = system_.Errno();
            if (poll_err != EINTR)
                return finish(UseFailed("poll", poll_err));
        } else if ((revents & POLLHUP) != 0 && (revents & POLLOUT) == 0) {
            return finish(HungUp("poll"));
        }
    }
    return finish({});
}

SerialStatus SerialPort::Read(std::uint8_t* buffer, std::size_t count, std::int32_t timeout_ms,
                              std::size_t& received, bool wait_first) {
    received = 0;
    if (fd_ < 0)
        return NotOpen();
    const std::int64_t deadline = clock_.NowUs() + std::int64_t{std::max(timeout_ms, 0)} * 1000;
    bool look = !wait_first;
    bool looked = false;
    while (received < count) {
        if (look) {
            looked = true;
            // A read first: when the bytes are there already, that is the only call.
            const ssize_t n = system_.Read(fd_, buffer + received, count - received);
            if (n > 0) {
                received += static_cast<std::size_t>(n);
                continue;
            }
            if (n == 0)
                return HungUp("read");
            const int err = system_.Errno();
            if (err == EINTR)
                continue;
            if (err != EAGAIN && err != EWOULDBLOCK)
                return UseFailed("read", err);
        }
        look = true;
        const int wait = RemainingMs(clock_, deadline);
        if (wait == 0 && !looked)
            continue;  // no time to wait: one read still takes what is there
        if (wait == 0)
            return SerialReadTimedOut(path_, timeout_ms, received, count);
        short revents = 0;
        if (system_.Poll(fd_, POLLIN, revents, wait) < 0) {
            const int poll_err = system_.Errno();
            if (poll_err != EINTR)
                return UseFailed("poll", poll_err);
        }
        // Readiness, a hang-up or an error: the next read says which.
    }
    return {};
}

SerialStatus SerialPort::GetModemLines(ModemLines& lines) {
    if (fd_ < 0)
        return NotOpen();
    int bits = 0;
    if (system_.GetModemLines(fd_, bits) < 0) {
        const int err = system_.Errno();
        if (err == ENOTTY || err == EINVAL)
            return SerialNoModemLines(path_, Detail("TIOCMGET", err));
        return UseFailed("TIOCMGET", err);
    }
    lines.dtr = (bits & TIOCM_DTR) != 0;
    lines.rts = (bits & TIOCM_RTS) != 0;
    lines.cts = (bits & TIOCM_CTS) != 0;
    lines.dsr = (bits & TIOCM_DSR) != 0;
    lines.dcd = (bits & TIOCM_CD) != 0;
    lines.ri = (bits & TIOCM_RI) != 0;
    return {};
}

SerialStatus SerialPort::SetModemLine(ModemLine line, bool on) {
    if (fd_ < 0)
        return NotOpen();
    int bits = 0;
    const char* call = "TIOCMGET";
    int result = system_.GetModemLines(fd_, bits);
    if (result >= 0) {
        const int bit = line == ModemLine::Dtr ? TIOCM_DTR : TIOCM_RTS;
        bits = on ? (bits | bit) : (bits & ~bit);
        call = "TIOCMSET";
        result = system_.SetModemLines(fd_, bits);
    }
    if (result < 0) {
        const int err = system_.Errno();
        if (err == ENOTTY || err == EINVAL)
            return SerialNoModemLines(path_, Detail(call, err));
        return UseFailed(call, err);
    }
    return {};
}

}  // namespace pelicoro
