#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace pelicoro {

// File names travel through the program as UTF-8, as they came from the command line or
// the window. POSIX takes those bytes as they are; Windows needs the wide form, or a name in
// another script would go through the ANSI code page and not be found.
inline std::filesystem::path PathFromUtf8(const std::string& name) {
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

// std::fopen for a UTF-8 name; mode is ASCII ("rb", "wb", "ae"). glibc's 'e' (close on exec)
// is left out on Windows, whose C runtime refuses it and where no program is exec'd.
inline std::FILE* OpenFile(const std::string& name, const char* mode) {
#ifdef _WIN32
    std::wstring wide_mode;
    for (const char* c = mode; *c != '\0'; ++c) {
        if (*c != 'e')
            wide_mode.push_back(static_cast<wchar_t>(*c));
    }
    return _wfopen(PathFromUtf8(name).c_str(), wide_mode.c_str());
#else
    return std::fopen(name.c_str(), mode);
#endif
}

}  // namespace pelicoro
