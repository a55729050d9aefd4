// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Windows' own records for a port's settings and its timeouts. They are only named here, so
// that <windows.h> stays out of every file that uses a serial port; the files that fill them
// in include it.
struct _DCB;
struct _COMMTIMEOUTS;

namespace pelicoro {

// The Win32 calls a COM port needs, behind a seam so that tests can stand in for the
// system's serial driver. Each call is one call of Windows' (named beside it) and returns as
// that call does: false (or the invalid handle) with the reason in LastError(). A HANDLE is a
// void*, a DWORD an unsigned long, as <windows.h> has them.
class SerialSystem {
public:
    using Handle = void*;
    // INVALID_HANDLE_VALUE, what CreateFileW gives when it fails.
    static Handle InvalidHandle() {
        return reinterpret_cast<Handle>(static_cast<std::intptr_t>(-1));
    }

    virtual ~SerialSystem() = default;
    // CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr):
    // no sharing, as Windows opens COM ports anyway; no overlapped I/O.
    virtual Handle Open(const std::wstring& path) = 0;
    virtual bool Close(Handle handle) = 0;                                       // CloseHandle
    virtual bool GetState(Handle handle, _DCB& state) = 0;                       // GetCommState
    virtual bool SetState(Handle handle, const _DCB& state) = 0;                 // SetCommState
    virtual bool SetTimeouts(Handle handle, const _COMMTIMEOUTS& timeouts) = 0;  // SetCommTimeouts
    virtual bool Purge(Handle handle, unsigned long flags) = 0;                  // PurgeComm
    // ReadFile and WriteFile, which return as the port's timeouts say: done says how many
    // bytes moved, also when fewer than count did.
    virtual bool Read(Handle handle, void* buffer, unsigned long count, unsigned long& done) = 0;
    virtual bool Write(Handle handle, const void* buffer, unsigned long count,
                       unsigned long& done) = 0;
    // EscapeCommFunction (SETDTR, CLRDTR, SETRTS, CLRRTS) and GetCommModemStatus (MS_*_ON).
    virtual bool Escape(Handle handle, unsigned long function) = 0;
    virtual bool GetModemStatus(Handle handle, unsigned long& status) = 0;
    virtual unsigned long LastError() const = 0;  // GetLastError
    // The system's text for an error code (FormatMessageW), as UTF-8; empty when it has none.
    virtual std::string ErrorText(unsigned long error) = 0;

    // Only for listing ports, never needed to use one: the values of
    // HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM, where every serial driver names the
    // COM ports it has now (the device name, \Device\Serial0, and the port, "COM1").
    // RegOpenKeyExW with KEY_QUERY_VALUE; an error code (ERROR_SUCCESS is 0).
    virtual long OpenDeviceMap(void*& key) = 0;
    // RegEnumValueW: name_length and data_size give the room in wide characters and bytes
    // and come back as what was used; ERROR_NO_MORE_ITEMS past the last value.
    virtual long EnumValue(void* key, unsigned long index, wchar_t* name,
                           unsigned long& name_length, unsigned long& type, unsigned char* data,
                           unsigned long& data_size) = 0;
    virtual long CloseKey(void* key) = 0;  // RegCloseKey
};

// The real calls.
SerialSystem& DefaultSerialSystem();

}  // namespace pelicoro
