#include "hexfile/HexText.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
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

std::size_t SizeHint(std::FILE* file) {
#ifdef _WIN32
    struct _stat64 status {};
    if (_fstat64(_fileno(file), &status) == 0 && (status.st_mode & _S_IFREG) != 0)
        return static_cast<std::size_t>(status.st_size);
#else
    struct stat status {};
    if (fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode))
        return static_cast<std::size_t>(status.st_size);
#endif
    return 0;
}

}  // namespace

void HexText::Clear() {
    bytes_.clear();
    line_length_ = 0;
    cut_ = false;
}

std::size_t HexText::Kept(const char* data, std::size_t count) {
    std::size_t at = 0;
    while (at < count) {
        // Between two LFs a line is no longer than the stretch between them, CRs or not; only
        // a stretch that could hold a line too long is looked at character by character.
        const void* lf = std::memchr(data + at, '\n', count - at);
        const std::size_t end = lf != nullptr ? static_cast<const char*>(lf) - data : count;
        if (line_length_ + (end - at) <= kMaxKept) {
            if (lf != nullptr) {
                line_length_ = 0;
                at = end + 1;
                continue;
            }
            // The text ends inside a line: it goes on from the last CR, if there is one.
            std::size_t start = end;
            while (start > at && data[start - 1] != '\r')
                --start;
            line_length_ = start > at ? end - start : line_length_ + (end - at);
            return count;
        }
        for (; at < end; ++at) {
            if (data[at] == '\r') {
                line_length_ = 0;
            } else if (++line_length_ > kMaxKept) {
                cut_ = true;
                return at;
            }
        }
        if (lf != nullptr) {
            line_length_ = 0;
            ++at;
        }
    }
    return count;
}

bool HexText::Append(const char* data, std::size_t count) {
    const std::size_t kept = Kept(data, count);
    bytes_.append(data, kept);
    return !cut_;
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
    // A regular file's size saves the copies of a growing string; a pipe's is not known.
    if (const std::size_t size = SizeHint(file.get()); size > 0)
        bytes_.reserve(std::min(size, kMaxSize) + 1);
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

LineReader::LineReader(std::string_view text)
    : text_(text), lf_(Find('\n', 0)), cr_(Find('\r', 0)) {}

std::size_t LineReader::Find(char c, std::size_t from) const {
    if (from >= text_.size())
        return text_.size();
    const void* found = std::memchr(text_.data() + from, c, text_.size() - from);
    return found != nullptr
               ? static_cast<std::size_t>(static_cast<const char*>(found) - text_.data())
               : text_.size();
}

bool LineReader::Next(std::string_view& line) {
    line = {};
    if (at_ >= text_.size())
        return false;
    if (lf_ < at_)
        lf_ = Find('\n', at_);
    if (cr_ < at_)
        cr_ = Find('\r', at_);
    const std::size_t end = std::min(lf_, cr_);
    line = text_.substr(at_, end - at_);
    at_ = end + 1;
    // CRLF is one line end; the LF is passed with the CR.
    if (end == cr_ && lf_ == end + 1)
        ++at_;
    return true;
}

}  // namespace pelicoro
