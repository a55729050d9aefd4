// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/Clock.h"
#include "link/SerialSystem_win32.h"

namespace pelicoro::test {

// Stands in for Windows' serial driver on a virtual clock: COM ports with their settings
// (DCB), bytes that arrive on the line at set times, a device that takes only so much per
// write or gives so much per read, ReadFile and WriteFile that wait as the port's timeouts
// say, the registry's device map, and a log of every call except reads and writes (counted
// apart).
class FakeSerialSystem final : public SerialSystem {
public:
    using Bytes = std::vector<std::uint8_t>;
    using Log = std::vector<std::string>;
    static constexpr const wchar_t* kDevice = L"\\\\.\\COM3";

    struct Port {
        DWORD open_error = 0;      // CreateFileW fails with this
        DWORD get_error = 0;       // GetCommState fails with this (no serial driver)
        DWORD set_error = 0;       // SetCommState fails with this
        DWORD modem_error = 0;     // GetCommModemStatus and EscapeCommFunction fail
        DWORD timeouts_error = 0;  // SetCommTimeouts fails
        // The rate the driver settles on for the one asked for.
        std::function<DWORD(DWORD)> takes = [](DWORD r) { return r; };
        bool keeps_parity = false;  // a driver that will not leave 7E1
        DWORD modem_status = MS_CTS_ON | MS_DSR_ON;
        DCB state = Unset();
        bool dtr = true;  // the output lines as the driver drives them
        bool rts = true;
        bool open = false;
    };
    struct Arrival {
        std::int64_t at_us;
        Bytes bytes;
    };

    explicit FakeSerialSystem(VirtualClock& clock) : clock_(clock) {}

    // A port as a terminal program left it: 7 bits, even parity, two stop bits, both kinds
    // of flow control, abort on error, 9600 baud.
    static DCB Unset() {
        DCB d{};
        d.DCBlength = sizeof d;
        d.BaudRate = 9600;
        d.fBinary = TRUE;
        d.fParity = TRUE;
        d.ByteSize = 7;
        d.Parity = EVENPARITY;
        d.StopBits = TWOSTOPBITS;
        d.fOutxCtsFlow = TRUE;
        d.fOutxDsrFlow = TRUE;
        d.fDsrSensitivity = TRUE;
        d.fOutX = TRUE;
        d.fInX = TRUE;
        d.fErrorChar = TRUE;
        d.fNull = TRUE;
        d.fAbortOnError = TRUE;
        d.fDtrControl = DTR_CONTROL_HANDSHAKE;
        d.fRtsControl = RTS_CONTROL_HANDSHAKE;
        d.XonChar = 0x11;
        d.XoffChar = 0x13;
        return d;
    }

    std::map<std::wstring, Port> ports;  // a missing path gives ERROR_FILE_NOT_FOUND
    // The registry's device map: device name, port name; none when absent.
    std::vector<std::pair<std::wstring, std::wstring>> device_map;
    bool device_map_absent = false;
    std::vector<DWORD> device_map_types;  // a value's type by its index; REG_SZ when missing

    std::deque<Arrival> line;                 // bytes on their way in
    Bytes received_by_device;                 // what writes gave the device
    std::size_t read_chunk = 4096;            // a read returns at most this many bytes
    std::size_t write_chunk = 4096;           // a write takes at most this many
    std::int64_t write_blocked_until_us = 0;  // the device takes nothing before then
    std::deque<DWORD> read_errors;            // the next reads fail with these
    std::deque<DWORD> write_errors;
    std::vector<DCB> set_calls;
    std::vector<COMMTIMEOUTS> timeouts_calls;
    // The device's other end: called with the bytes of each write it takes (a loader
    // answers by adding to line).
    std::function<void(const std::uint8_t*, std::size_t)> on_write;

    Log log;
    int reads = 0, writes = 0;

    Port& port() { return ports[kDevice]; }
    std::size_t OpenHandles() const { return handles_.size(); }

    Handle Open(const std::wstring& path) override {
        log.push_back("CreateFileW " + Narrow(path));
        const auto it = ports.find(path);
        const DWORD error = it == ports.end()            ? ERROR_FILE_NOT_FOUND
                            : it->second.open_error != 0 ? it->second.open_error
                            // Windows gives a COM port to one handle at a time.
                            : it->second.open ? ERROR_ACCESS_DENIED
                                              : 0;
        if (error != 0) {
            Failed(error);
            return InvalidHandle();
        }
        it->second.open = true;
        const Handle handle = reinterpret_cast<Handle>(next_handle_++);
        handles_[handle] = path;
        return handle;
    }
    bool Close(Handle handle) override {
        Port* p = PortOf(handle);
        if (p == nullptr) {
            log.push_back("CloseHandle of a bad handle");
            return Failed(ERROR_INVALID_HANDLE);
        }
        log.push_back("CloseHandle");
        p->open = false;
        handles_.erase(handle);
        return true;
    }
    bool GetState(Handle handle, DCB& state) override {
        log.push_back("GetCommState");
        Port* p = PortOf(handle);
        if (p == nullptr)
            return Failed(ERROR_INVALID_HANDLE);
        if (p->get_error != 0)
            return Failed(p->get_error);
        state = p->state;
        return true;
    }
    bool SetState(Handle handle, const DCB& state) override {
        log.push_back("SetCommState");
        Port* p = PortOf(handle);
        if (p == nullptr)
            return Failed(ERROR_INVALID_HANDLE);
        set_calls.push_back(state);
        if (p->set_error != 0)
            return Failed(p->set_error);
        p->state = state;
        p->state.BaudRate = p->takes(state.BaudRate);
        if (p->keeps_parity) {
            p->state.ByteSize = 7;
            p->state.Parity = EVENPARITY;
        }
        // As a driver does, the lines follow the control modes.
        p->dtr = state.fDtrControl != DTR_CONTROL_DISABLE;
        p->rts = state.fRtsControl != RTS_CONTROL_DISABLE;
        return true;
    }
    bool SetTimeouts(Handle handle, const COMMTIMEOUTS& timeouts) override {
        log.push_back("SetCommTimeouts");
        Port* p = PortOf(handle);
        if (p == nullptr)
            return Failed(ERROR_INVALID_HANDLE);
        timeouts_calls.push_back(timeouts);
        if (p->timeouts_error != 0)
            return Failed(p->timeouts_error);
        timeouts_ = timeouts;
        return true;
    }
    bool Purge(Handle handle, unsigned long flags) override {
        log.push_back("PurgeComm " + PurgeText(flags));
        if (PortOf(handle) == nullptr)
            return Failed(ERROR_INVALID_HANDLE);
        if ((flags & PURGE_RXCLEAR) != 0) {
            Arrive();
            available_.clear();
        }
        return true;
    }

    // As the driver reads with the port's timeouts: ReadIntervalTimeout MAXDWORD with no
    // total gives what has come at once; with the multiplier MAXDWORD too and a constant,
    // a read that finds nothing waits up to the constant for a first byte. Any other
    // setting is none this fake knows, and fails.
    bool Read(Handle handle, void* buffer, unsigned long count, unsigned long& done) override {
        ++reads;
        done = 0;
        if (PortOf(handle) == nullptr)
            return Failed(ERROR_INVALID_HANDLE);
        if (!read_errors.empty()) {
            const DWORD error = read_errors.front();
            read_errors.pop_front();
            return Failed(error);
        }
        const COMMTIMEOUTS& t = timeouts_;
        const bool at_once = t.ReadIntervalTimeout == MAXDWORD &&
                             t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0;
        const bool first_byte =
            t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == MAXDWORD &&
            t.ReadTotalTimeoutConstant > 0 && t.ReadTotalTimeoutConstant < MAXDWORD;
        if (!at_once && !first_byte) {
            log.push_back("ReadFile with timeouts the fake does not know");
            return Failed(ERROR_INVALID_PARAMETER);
        }
        Arrive();
        if (available_.empty() && first_byte) {
            const std::int64_t limit =
                clock_.NowUs() + std::int64_t{t.ReadTotalTimeoutConstant} * 1000;
            if (!line.empty() && line.front().at_us <= limit) {
                clock_.AdvanceUs(line.front().at_us - clock_.NowUs());
                Arrive();
            } else {
                clock_.AdvanceUs(limit - clock_.NowUs());
            }
        }
        const std::size_t n = std::min({std::size_t{count}, read_chunk, available_.size()});
        std::copy_n(available_.begin(), n, static_cast<std::uint8_t*>(buffer));
        available_.erase(available_.begin(), available_.begin() + static_cast<long>(n));
        done = static_cast<unsigned long>(n);
        return true;
    }

    // Takes up to write_chunk at once; while blocked, waits until the block ends or the
    // write's total timeout (0 would be none: the fake refuses to wait for ever).
    bool Write(Handle handle, const void* buffer, unsigned long count,
               unsigned long& done) override {
        ++writes;
        done = 0;
        if (PortOf(handle) == nullptr)
            return Failed(ERROR_INVALID_HANDLE);
        if (!write_errors.empty()) {
            const DWORD error = write_errors.front();
            write_errors.pop_front();
            return Failed(error);
        }
        const COMMTIMEOUTS& t = timeouts_;
        if (t.WriteTotalTimeoutMultiplier != 0 || t.WriteTotalTimeoutConstant == 0) {
            log.push_back("WriteFile with timeouts the fake does not know");
            return Failed(ERROR_INVALID_PARAMETER);
        }
        if (clock_.NowUs() < write_blocked_until_us) {
            const std::int64_t limit =
                clock_.NowUs() + std::int64_t{t.WriteTotalTimeoutConstant} * 1000;
            if (write_blocked_until_us > limit) {
                clock_.AdvanceUs(limit - clock_.NowUs());
                return true;
            }
            clock_.AdvanceUs(write_blocked_until_us - clock_.NowUs());
        }
        const std::size_t n = std::min(std::size_t{count}, write_chunk);
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        received_by_device.insert(received_by_device.end(), bytes, bytes + n);
        if (on_write)
            on_write(bytes, n);
        done = static_cast<unsigned long>(n);
        return true;
    }

    bool Escape(Handle handle, unsigned long function) override {
        const char* names[] = {"?", "SETXOFF", "SETXON", "SETRTS", "CLRRTS", "SETDTR", "CLRDTR"};
        log.push_back(std::string("EscapeCommFunction ") +
                      (function <= CLRDTR ? names[function] : "?"));
        Port* p = PortOf(handle);
        if (p == nullptr)
            return Failed(ERROR_INVALID_HANDLE);
        if (p->modem_error != 0)
            return Failed(p->modem_error);
        if (function == SETDTR || function == CLRDTR)
            p->dtr = function == SETDTR;
        if (function == SETRTS || function == CLRRTS)
            p->rts = function == SETRTS;
        return true;
    }
    bool GetModemStatus(Handle handle, unsigned long& status) override {
        log.push_back("GetCommModemStatus");
        Port* p = PortOf(handle);
        if (p == nullptr)
            return Failed(ERROR_INVALID_HANDLE);
        if (p->modem_error != 0)
            return Failed(p->modem_error);
        status = p->modem_status;
        return true;
    }
    unsigned long LastError() const override { return error_; }
    std::string ErrorText(unsigned long error) override {
        return "system text " + std::to_string(error);
    }

    long OpenDeviceMap(void*& key) override {
        log.push_back("RegOpenKeyExW");
        if (device_map_absent)
            return ERROR_FILE_NOT_FOUND;
        key = &device_map;
        key_open_ = true;
        return ERROR_SUCCESS;
    }
    long EnumValue(void* key, unsigned long index, wchar_t* name, unsigned long& name_length,
                   unsigned long& type, unsigned char* data, unsigned long& data_size) override {
        if (key != &device_map || !key_open_)
            return ERROR_INVALID_HANDLE;
        if (index >= device_map.size())
            return ERROR_NO_MORE_ITEMS;
        const auto& [device, port_name] = device_map[index];
        // Room for the name and its null; the data with its null, as REG_SZ is stored.
        const std::size_t bytes = (port_name.size() + 1) * sizeof(wchar_t);
        if (device.size() + 1 > name_length || bytes > data_size)
            return ERROR_MORE_DATA;
        std::copy(device.begin(), device.end(), name);
        name[device.size()] = L'\0';
        name_length = static_cast<unsigned long>(device.size());
        std::copy_n(reinterpret_cast<const unsigned char*>(port_name.c_str()), bytes, data);
        data_size = static_cast<unsigned long>(bytes);
        type = index < device_map_types.size() ? device_map_types[index] : REG_SZ;
        return ERROR_SUCCESS;
    }
    long CloseKey(void* key) override {
        log.push_back("RegCloseKey");
        if (key != &device_map || !key_open_)
            return ERROR_INVALID_HANDLE;
        key_open_ = false;
        return ERROR_SUCCESS;
    }
    bool DeviceMapOpen() const { return key_open_; }

    const COMMTIMEOUTS& Timeouts() const { return timeouts_; }
    Bytes Available() {
        Arrive();
        return available_;
    }

private:
    static std::string Narrow(const std::wstring& text) {
        std::string out;
        for (wchar_t c : text)
            out += static_cast<char>(c);
        return out;
    }
    static std::string PurgeText(unsigned long flags) {
        std::string text;
        const std::pair<unsigned long, const char*> names[] = {{PURGE_RXABORT, "rxabort"},
                                                               {PURGE_RXCLEAR, "rxclear"},
                                                               {PURGE_TXABORT, "txabort"},
                                                               {PURGE_TXCLEAR, "txclear"}};
        for (const auto& [flag, name] : names) {
            if ((flags & flag) != 0)
                text += text.empty() ? name : std::string(",") + name;
        }
        return text;
    }
    void Arrive() {
        while (!line.empty() && line.front().at_us <= clock_.NowUs()) {
            available_.insert(available_.end(), line.front().bytes.begin(),
                              line.front().bytes.end());
            line.pop_front();
        }
    }
    Port* PortOf(Handle handle) {
        const auto it = handles_.find(handle);
        return it == handles_.end() ? nullptr : &ports[it->second];
    }
    bool Failed(DWORD error) {
        error_ = error;
        return false;
    }

    VirtualClock& clock_;
    std::map<Handle, std::wstring> handles_;
    COMMTIMEOUTS timeouts_{};  // a new handle's: ReadFile would wait for every byte
    Bytes available_;
    std::uintptr_t next_handle_ = 0x100;
    DWORD error_ = 0;
    bool key_open_ = false;
};

}  // namespace pelicoro::test
