#include "hexfile/HexText.h"

#include <cstdio>
#include <memory>

#ifdef _WIN32
#include <filesystem>
#endif

namespace pelicoro {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

std::FILE* OpenForReading(const std::string& path) {
    // The path is UTF-8. POSIX takes those bytes as they are; Windows needs the wide form,
    // or a non-ASCII folder name would go through the ANSI code page and not be found.
#ifdef _WIN32
    const std::filesystem::path native(std::u8string(path.begin(), path.end()));
    return _wfopen(native.c_str(), L"rb");
#else
    return std::fopen(path.c_str(), "rb");
#endif
}

}  // namespace

void HexText::Clear() {
    bytes_.clear();
    line_length_ = 0;
    cut_ = false;
}

bool HexText::Append(const char* data, std::size_t count) {
    std::size_t at = 0;
    while (at < count) {
        std::size_t end = at;
        while (end < count && data[end] != '\n' && data[end] != '\r')
            ++end;
        const std::size_t run = end - at;
        if (line_length_ + run > kMaxKept) {
            bytes_.append(data + at, kMaxKept - line_length_);
            line_length_ = kMaxKept;
            cut_ = true;
            return false;
        }
        bytes_.append(data + at, run);
        line_length_ += run;
        if (end < count) {
            bytes_.push_back(data[end]);
            line_length_ = 0;
            ++end;
        }
        at = end;
    }
    return true;
}

void HexText::Assign(std::string_view bytes) {
    Clear();
    Append(bytes.data(), bytes.size());
}

HexText::ReadResult HexText::Read(const std::string& path) {
    Clear();
    const std::unique_ptr<std::FILE, FileCloser> file(OpenForReading(path));
    if (!file)
        return ReadResult::Unreadable;
    std::string chunk(std::size_t{1} << 16, '\0');
    for (;;) {
        const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), file.get());
        if (!Append(chunk.data(), got))
            return ReadResult::Ok;
        if (bytes_.size() > kMaxSize) {
            Clear();
            return ReadResult::TooLarge;
        }
        if (got < chunk.size()) {
            // A directory opens on Linux and fails here; so does a device that cannot be read.
            if (std::ferror(file.get())) {
                Clear();
                return ReadResult::Unreadable;
            }
            if (std::feof(file.get()))
                return ReadResult::Ok;
        }
    }
}

std::int32_t HexText::LineCount() const {
    LineReader reader(bytes_);
    std::string_view line;
    std::int32_t count = 0;
    while (reader.Next(line))
        ++count;
    return count;
}

bool LineReader::Next(std::string_view& line) {
    line = {};
    if (at_ >= text_.size())
        return false;
    const std::size_t end = text_.find_first_of("\r\n", at_);
    if (end == std::string_view::npos) {
        line = text_.substr(at_);
        at_ = text_.size();
        return true;
    }
    line = text_.substr(at_, end - at_);
    at_ = end + 1;
    if (text_[end] == '\r' && at_ < text_.size() && text_[at_] == '\n')
        ++at_;
    return true;
}

}  // namespace pelicoro
