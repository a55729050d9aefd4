#include "hexfile/LineReader.h"

#ifdef _WIN32
#include <filesystem>
#endif

namespace pelicoro {

LineReader::LineReader(const std::string& path) {
    // The path is UTF-8. POSIX takes those bytes as they are; Windows needs the wide form,
    // or a non-ASCII folder name would go through the ANSI code page and not be found.
#ifdef _WIN32
    const std::filesystem::path native(std::u8string(path.begin(), path.end()));
    file_ = _wfopen(native.c_str(), L"rb");
#else
    file_ = std::fopen(path.c_str(), "rb");
#endif
}

LineReader::~LineReader() {
    Close();
}

void LineReader::Close() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

bool LineReader::Next(std::string& line) {
    line.clear();
    if (file_ == nullptr)
        return false;
    bool any = false;
    for (;;) {
        const int c = std::getc(file_);
        if (c == EOF) {
            if (std::ferror(file_)) {
                failed_ = true;
                return false;
            }
            return any;
        }
        any = true;
        if (c == '\n')
            return true;
        if (c == '\r') {
            const int next = std::getc(file_);
            if (next != '\n' && next != EOF)
                std::ungetc(next, file_);
            return true;
        }
        if (line.size() < kMaxKept)
            line.push_back(static_cast<char>(c));
    }
}

}  // namespace pelicoro
