// SPDX-License-Identifier: GPL-2.0-or-later
#include <windows.h>

#include "link/SerialSystem_win32.h"

namespace pelicoro {

namespace {

class Win32SerialSystem final : public SerialSystem {
public:
    Handle Open(const std::wstring& path) override {
        return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    }
    bool Close(Handle handle) override { return CloseHandle(handle) != FALSE; }
    bool GetState(Handle handle, DCB& state) override {
        state.DCBlength = sizeof state;
        return GetCommState(handle, &state) != FALSE;
    }
    bool SetState(Handle handle, const DCB& state) override {
        DCB copy = state;
        return SetCommState(handle, &copy) != FALSE;
    }
    bool SetTimeouts(Handle handle, const COMMTIMEOUTS& timeouts) override {
        COMMTIMEOUTS copy = timeouts;
        return SetCommTimeouts(handle, &copy) != FALSE;
    }
    bool Purge(Handle handle, unsigned long flags) override {
        return PurgeComm(handle, flags) != FALSE;
    }
    bool Read(Handle handle, void* buffer, unsigned long count, unsigned long& done) override {
        DWORD n = 0;
        const BOOL ok = ReadFile(handle, buffer, count, &n, nullptr);
        done = n;
        return ok != FALSE;
    }
    bool Write(Handle handle, const void* buffer, unsigned long count,
               unsigned long& done) override {
        DWORD n = 0;
        const BOOL ok = WriteFile(handle, buffer, count, &n, nullptr);
        done = n;
        return ok != FALSE;
    }
    bool Escape(Handle handle, unsigned long function) override {
        return EscapeCommFunction(handle, function) != FALSE;
    }
    bool GetModemStatus(Handle handle, unsigned long& status) override {
        DWORD bits = 0;
        const BOOL ok = GetCommModemStatus(handle, &bits);
        status = bits;
        return ok != FALSE;
    }
    unsigned long LastError() const override { return GetLastError(); }
    std::string ErrorText(unsigned long error) override {
        wchar_t* buffer = nullptr;
        const DWORD length =
            FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
        std::string text;
        if (length > 0) {
            const int size = WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length),
                                                 nullptr, 0, nullptr, nullptr);
            text.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
            if (size > 0) {
                WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), text.data(), size,
                                    nullptr, nullptr);
            }
        }
        LocalFree(buffer);
        while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' ||
                                 text.back() == '.'))
            text.pop_back();
        return text;
    }

    long OpenDeviceMap(void*& key) override {
        HKEY opened = nullptr;
        const LONG result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0,
                                          KEY_QUERY_VALUE, &opened);
        key = opened;
        return result;
    }
    long EnumValue(void* key, unsigned long index, wchar_t* name, unsigned long& name_length,
                   unsigned long& type, unsigned char* data, unsigned long& data_size) override {
        DWORD name_room = name_length;
        DWORD value_type = 0;
        DWORD data_room = data_size;
        const LONG result = RegEnumValueW(static_cast<HKEY>(key), index, name, &name_room, nullptr,
                                          &value_type, data, &data_room);
        name_length = name_room;
        type = value_type;
        data_size = data_room;
        return result;
    }
    long CloseKey(void* key) override { return RegCloseKey(static_cast<HKEY>(key)); }
};

}  // namespace

SerialSystem& DefaultSerialSystem() {
    static Win32SerialSystem system;
    return system;
}

}  // namespace pelicoro
