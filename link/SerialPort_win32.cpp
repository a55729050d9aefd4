// SPDX-License-Identifier: GPL-2.0-or-later
#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#include "link/SerialPort.h"
#include "link/SerialPortTexts.h"

// The COM port of Windows: the same interface, deadlines and kinds of error as the terminal
// device of the POSIX side, through the Win32 calls of the seam.
namespace pelicoro {

namespace {

constexpr unsigned long kDeviceMapValues = 256;  // room for a value's name, in wide characters
constexpr unsigned long kDeviceMapData = 256;    // and for its data, in bytes

std::string Detail(SerialSystem& system, const char* call, unsigned long error) {
    std::string text = system.ErrorText(error);
    if (text.empty())
        text = "error " + std::to_string(error);
    return SerialDetail(call, text);
}

// The device went away under an open handle: USB serial drivers fail every call then with
// one of these (a driver that denies access to a handle it gave is one of them).
bool IsGone(unsigned long error) {
    return error == ERROR_BAD_COMMAND || error == ERROR_GEN_FAILURE ||
           error == ERROR_DEVICE_REMOVED || error == ERROR_OPERATION_ABORTED ||
           error == ERROR_DEVICE_NOT_CONNECTED || error == ERROR_ACCESS_DENIED;
}

// A device without modem lines (a virtual port) refuses their calls with one of these.
bool IsNoModemLines(unsigned long error) {
    return error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ||
           error == ERROR_INVALID_PARAMETER;
}

// "\\.\COM3" for "COM3": the only form CreateFileW takes for COM10 and above, and good for
// every port. A path given in that form already is taken as it is.
std::wstring Win32Path(const std::string& path) {
    std::wstring wide(path.begin(), path.end());
    if (wide.rfind(L"\\\\.\\", 0) == 0)
        return wide;
    return L"\\\\.\\" + wide;
}

// Why opening failed, with what the user can do about it.
SerialStatus OpenFailure(const std::string& path, unsigned long error, SerialSystem& system) {
    const std::string detail = Detail(system, "CreateFileW", error);
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return SerialNoSuchPort(path, detail, ListSerialPorts(system));
    // Windows gives a COM port to one program at a time: a second open is denied.
    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
        return {SerialError::InUse,
                Tr("串口 %1 正被另一个程序使用%2：Windows 一次只许一个程序打开串口，请关闭那个"
                   "程序（例如串口终端），然后再试一次",
                   {path, detail})};
    }
    return SerialCannotOpen(path, detail);
}

// N of "COMN", for ordering COM2 before COM10; -1 for another name.
long PortNumber(const std::string& name) {
    if (name.size() < 4 || name.size() > 12 || name.compare(0, 3, "COM") != 0)
        return -1;
    long n = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9')
            return -1;
        n = n * 10 + (name[i] - '0');
    }
    return n;
}

std::string Narrow(const wchar_t* text, std::size_t length) {
    std::string out;
    for (std::size_t i = 0; i < length && text[i] != L'\0'; ++i)
        out += text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
    return out;
}

// The milliseconds until deadline_us, rounded up so a wait never ends early.
std::int64_t RemainingMs(const Clock& clock, std::int64_t deadline_us) {
    const std::int64_t remaining = deadline_us - clock.NowUs();
    if (remaining <= 0)
        return 0;
    return std::min<std::int64_t>((remaining + 999) / 1000, MAXDWORD - 1);
}

// A piece of at most a DWORD's count.
unsigned long Piece(std::size_t count) {
    return static_cast<unsigned long>(std::min<std::size_t>(count, MAXDWORD));
}

}  // namespace

std::vector<SerialPortInfo> ListSerialPorts(SerialSystem& system) {
    std::vector<SerialPortInfo> ports;
    void* key = nullptr;
    if (system.OpenDeviceMap(key) != ERROR_SUCCESS)
        return ports;  // no serial driver has a port now
    for (unsigned long index = 0;; ++index) {
        wchar_t name[kDeviceMapValues];
        unsigned char data[kDeviceMapData];
        unsigned long name_length = kDeviceMapValues;
        unsigned long data_size = sizeof data;
        unsigned long type = 0;
        const long result = system.EnumValue(key, index, name, name_length, type, data, data_size);
        if (result == ERROR_MORE_DATA)
            continue;  // no port has a name that long
        if (result != ERROR_SUCCESS)
            break;  // ERROR_NO_MORE_ITEMS, or the key went away
        if (type != REG_SZ)
            continue;
        // The data need not end in a null character.
        wchar_t port[kDeviceMapData / sizeof(wchar_t) + 1] = {};
        std::memcpy(port, data, std::min<std::size_t>(data_size, kDeviceMapData));
        SerialPortInfo info;
        info.path = Narrow(port, kDeviceMapData / sizeof(wchar_t));
        info.device = Narrow(name, std::min<unsigned long>(name_length, kDeviceMapValues));
        if (!info.path.empty())
            ports.push_back(std::move(info));
    }
    system.CloseKey(key);
    std::sort(ports.begin(), ports.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) {
        return std::make_pair(PortNumber(a.path), a.path) <
               std::make_pair(PortNumber(b.path), b.path);
    });
    return ports;
}

SerialStatus SerialPort::Open(std::uint32_t baud) {
    Close();
    const SerialSystem::Handle handle = system_.Open(Win32Path(path_));
    if (handle == SerialSystem::InvalidHandle() || handle == nullptr)
        return OpenFailure(path_, system_.LastError(), system_);
    DCB state{};
    state.DCBlength = sizeof state;
    if (!system_.GetState(handle, state)) {
        const unsigned long error = system_.LastError();
        system_.Close(handle);
        return {SerialError::NotATerminal,
                Tr("%1 不是串口%2：请选择一个串口，例如 COM3（设备管理器的“端口 (COM 和 LPT)”下"
                   "列出了它们）",
                   {path_, Detail(system_, "GetCommState", error)})};
    }
    handle_ = handle;
    // The lines as the driver keeps them; a handshake on either is flow control, which the
    // settings turn off, leaving the line on.
    dtr_ = state.fDtrControl != DTR_CONTROL_DISABLE;
    rts_ = state.fRtsControl != RTS_CONTROL_DISABLE;
    read_wait_ms_ = write_wait_ms_ = -1;
    SerialStatus status = Configure(baud);
    if (status.ok())
        status = SetWaits(0, 0);
    if (status.ok() &&
        !system_.Purge(handle_, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR))
        status = UseFailed("PurgeComm", system_.LastError());
    if (!status.ok()) {
        Close();
        return status;
    }
    return {};
}

bool SerialPort::IsOpen() const {
    return handle_ != nullptr;
}

void SerialPort::Close() {
    if (handle_ != nullptr)
        system_.Close(handle_);
    handle_ = nullptr;
    baud_ = 0;
}

SerialStatus SerialPort::NotOpen() const {
    return SerialNotOpen(path_);
}

SerialStatus SerialPort::SetBaud(std::uint32_t baud) {
    if (handle_ == nullptr)
        return NotOpen();
    return Configure(baud);
}

SerialStatus SerialPort::Configure(std::uint32_t baud) {
    if (baud == 0)
        return SerialRateRefused(path_, baud);
    DCB state{};
    state.DCBlength = sizeof state;
    if (!system_.GetState(handle_, state))
        return UseFailed("GetCommState", system_.LastError());
    const DCB before = state;

    state.BaudRate = baud;
    // Binary, 8 data bits, no parity, one stop bit...
    state.fBinary = TRUE;
    state.fParity = FALSE;
    state.ByteSize = 8;
    state.Parity = NOPARITY;
    state.StopBits = ONESTOPBIT;
    // ...no flow control of either kind, no input dropped or replaced...
    state.fOutxCtsFlow = FALSE;
    state.fOutxDsrFlow = FALSE;
    state.fDsrSensitivity = FALSE;
    state.fTXContinueOnXoff = TRUE;
    state.fOutX = FALSE;
    state.fInX = FALSE;
    state.fErrorChar = FALSE;
    state.fNull = FALSE;
    // ...and a framing error (a byte at the wrong rate) stops no read until it is cleared.
    state.fAbortOnError = FALSE;
    // The output lines stay where they are: SetCommState sets them from these fields.
    state.fDtrControl = dtr_ ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    state.fRtsControl = rts_ ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;

    if (!system_.SetState(handle_, state)) {
        const unsigned long error = system_.LastError();
        if (IsGone(error))
            return UseFailed("SetCommState", error);
        // The driver keeps the settings it had when it refuses new ones.
        return SerialRateRefused(path_, baud);
    }
    // The driver may have settled on another rate.
    DCB taken{};
    taken.DCBlength = sizeof taken;
    if (!system_.GetState(handle_, taken))
        return UseFailed("GetCommState", system_.LastError());
    const std::uint32_t actual = taken.BaudRate;
    const bool rate_ok = SerialRateNear(actual, baud);
    const bool raw_ok = taken.ByteSize == 8 && taken.Parity == NOPARITY &&
                        taken.StopBits == ONESTOPBIT && !taken.fOutX && !taken.fInX &&
                        !taken.fOutxCtsFlow;
    if (!rate_ok || !raw_ok) {
        // Put back what was there, so a refused rate leaves the port as it worked before.
        DCB back = before;
        system_.SetState(handle_, back);
        if (!rate_ok)
            return SerialRateSetOtherwise(path_, baud, actual);
        return SerialRawModeRefused(path_);
    }
    baud_ = actual;
    return {};
}

SerialStatus SerialPort::SetWaits(std::int64_t read_ms, std::int64_t write_ms) {
    if (read_ms == read_wait_ms_ && write_ms == write_wait_ms_)
        return {};
    COMMTIMEOUTS timeouts{};
    // MAXDWORD between bytes: a read returns what has come at once. With MAXDWORD as the
    // multiplier too and a constant, a read that finds nothing waits that long for a first
    // byte and returns with it: a poll and a read in one call.
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = read_ms > 0 ? MAXDWORD : 0;
    timeouts.ReadTotalTimeoutConstant = static_cast<DWORD>(read_ms);
    // A write's constant 0 would mean no timeout at all.
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = static_cast<DWORD>(std::max<std::int64_t>(write_ms, 1));
    if (!system_.SetTimeouts(handle_, timeouts)) {
        read_wait_ms_ = write_wait_ms_ = -1;
        return UseFailed("SetCommTimeouts", system_.LastError());
    }
    read_wait_ms_ = read_ms;
    write_wait_ms_ = write_ms;
    return {};
}

SerialStatus SerialPort::FlushInput() {
    if (handle_ == nullptr)
        return NotOpen();
    if (!system_.Purge(handle_, PURGE_RXABORT | PURGE_RXCLEAR))
        return UseFailed("PurgeComm", system_.LastError());
    return {};
}

SerialStatus SerialPort::UseFailed(const char* call, unsigned long error) {
    const std::string detail = Detail(system_, call, error);
    if (IsGone(error)) {
        // The driver frees a removed device once its last handle is closed.
        Close();
        return SerialUnplugged(path_, detail);
    }
    return SerialUseFailed(path_, detail);
}

SerialStatus SerialPort::Write(const std::uint8_t* bytes, std::size_t count,
                               std::int32_t timeout_ms, std::size_t* written) {
    std::size_t done = 0;
    auto finish = [&](SerialStatus status) {
        if (written != nullptr)
            *written = done;
        return status;
    };
    if (handle_ == nullptr)
        return finish(NotOpen());
    const std::int64_t deadline = clock_.NowUs() + std::int64_t{std::max(timeout_ms, 0)} * 1000;
    while (done < count) {
        const std::int64_t wait = RemainingMs(clock_, deadline);
        SerialStatus status = SetWaits(read_wait_ms_ < 0 ? 0 : read_wait_ms_, wait);
        if (!status.ok())
            return finish(status);
        unsigned long n = 0;
        if (!system_.Write(handle_, bytes + done, Piece(count - done), n))
            return finish(UseFailed("WriteFile", system_.LastError()));
        done += n;
        if (done < count && n == 0 && (wait == 0 || RemainingMs(clock_, deadline) == 0))
            return finish(SerialWriteTimedOut(path_, timeout_ms, done, count));
    }
    return finish({});
}

// A read here waits in ReadFile itself, up to the time set in the port's timeouts, so a reply
// not yet there costs no call more: wait_first changes nothing.
SerialStatus SerialPort::Read(std::uint8_t* buffer, std::size_t count, std::int32_t timeout_ms,
                              std::size_t& received, bool /*wait_first*/) {
    received = 0;
    if (handle_ == nullptr)
        return NotOpen();
    const std::int64_t deadline = clock_.NowUs() + std::int64_t{std::max(timeout_ms, 0)} * 1000;
    while (received < count) {
        // When the bytes are there already, the read returns them at once: the only call.
        const std::int64_t wait = RemainingMs(clock_, deadline);
        SerialStatus status = SetWaits(wait, write_wait_ms_ < 0 ? 0 : write_wait_ms_);
        if (!status.ok())
            return status;
        unsigned long n = 0;
        if (!system_.Read(handle_, buffer + received, Piece(count - received), n))
            return UseFailed("ReadFile", system_.LastError());
        received += n;
        if (received < count && n == 0 && (wait == 0 || RemainingMs(clock_, deadline) == 0))
            return SerialReadTimedOut(path_, timeout_ms, received, count);
    }
    return {};
}

SerialStatus SerialPort::GetModemLines(ModemLines& lines) {
    if (handle_ == nullptr)
        return NotOpen();
    unsigned long status = 0;
    if (!system_.GetModemStatus(handle_, status)) {
        const unsigned long error = system_.LastError();
        if (IsNoModemLines(error))
            return SerialNoModemLines(path_, Detail(system_, "GetCommModemStatus", error));
        return UseFailed("GetCommModemStatus", error);
    }
    lines.dtr = dtr_;
    lines.rts = rts_;
    lines.cts = (status & MS_CTS_ON) != 0;
    lines.dsr = (status & MS_DSR_ON) != 0;
    lines.dcd = (status & MS_RLSD_ON) != 0;
    lines.ri = (status & MS_RING_ON) != 0;
    return {};
}

SerialStatus SerialPort::SetModemLine(ModemLine line, bool on) {
    if (handle_ == nullptr)
        return NotOpen();
    const unsigned long function =
        line == ModemLine::Dtr ? (on ? SETDTR : CLRDTR) : (on ? SETRTS : CLRRTS);
    if (!system_.Escape(handle_, function)) {
        const unsigned long error = system_.LastError();
        if (IsNoModemLines(error))
            return SerialNoModemLines(path_, Detail(system_, "EscapeCommFunction", error));
        return UseFailed("EscapeCommFunction", error);
    }
    (line == ModemLine::Dtr ? dtr_ : rts_) = on;
    return {};
}

}  // namespace pelicoro
