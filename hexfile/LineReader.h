#pragma once

#include <cstdio>
#include <string>

namespace pelicoro {

// Reads a text file line by line without the line ends. LF, CRLF and a lone CR each end a
// line; a last line without a line end still counts. A line's bytes beyond kMaxKept are
// dropped: no HEX line that long can be good, and dropping them keeps a huge line from
// filling memory.
class LineReader {
public:
    static constexpr std::size_t kMaxKept = 256;

    // path is UTF-8.
    explicit LineReader(const std::string& path);
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    bool IsOpen() const { return file_ != nullptr; }
    // The next line into line; false at the end of the file or when reading failed.
    bool Next(std::string& line);
    // True when a read error (not the end of the file) stopped Next.
    bool Failed() const { return failed_; }
    void Close();

private:
    std::FILE* file_ = nullptr;
    bool failed_ = false;
};

}  // namespace pelicoro
