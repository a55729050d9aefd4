#include "hexfile/LineReader.h"

namespace pelicoro {

LineReader::LineReader(const std::string& path) {
    // Paths are UTF-8 on this platform, so a non-ASCII folder name opens like any other.
    file_ = std::fopen(path.c_str(), "rb");
}

LineReader::~LineReader() { Close(); }

void LineReader::Close() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

bool LineReader::Next(std::string& line) {
    line.clear();
    if (file_ == nullptr) return false;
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
        if (c == '\n') return true;
        if (c == '\r') {
            const int next = std::getc(file_);
            if (next != '\n' && next != EOF) std::ungetc(next, file_);
            return true;
        }
        if (line.size() < kMaxKept) line.push_back(static_cast<char>(c));
    }
}

}  // namespace pelicoro
