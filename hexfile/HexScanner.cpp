#include "hexfile/HexScanner.h"

#include <algorithm>

#include "hexfile/HexLine.h"
#include "hexfile/LineReader.h"

namespace pelicoro {

namespace {

const char* const kNoColon = "错误的HEX文件。错误原因：行没有以冒号开头";
const char* const kBadFile = "错误的HEX文件，打开文件失败。";
const char* const kBadCharacter = "错误的HEX文件。错误原因：行中含有无效字符";
const char* const kLineTooLong = "错误的HEX文件。错误原因：行过长";
const char* const kOutsideWindow = "错误的HEX文件。错误原因：数据地址超出64KB范围";
const char* const kLinePrefix = "HEX文件行：";
const char* const kErrorTitle = "错误";
const char* const kFileMissing = "文件不存在。";
const char* const kFileErrorTitle = "打开文件错误";

constexpr std::uint8_t kDataRecord = 0;
constexpr std::uint8_t kEndRecord = 1;
constexpr std::uint8_t kSegmentRecord = 2;
constexpr std::uint8_t kLinearRecord = 4;
constexpr std::uint32_t kWindowSize = 0x10000;
// Data bytes start at decoded index 4; the buffer holds no more of them than this.
constexpr unsigned kMaxDataInBuffer = HexLineBuffers::kDecodedSize - 4;

}  // namespace

void ShowUnreadableFile(Console& console) {
    console.ShowMessage(kFileMissing, MessageIcon::Error, kFileErrorTitle);
}

void HexScanner::ShowLineMessage(const std::string& text, MessageIcon icon,
                                 const std::string& title, std::int32_t line_number) {
    std::string full = text;
    if (line_number > 0)
        full += kMessageNewLine + (kLinePrefix + std::to_string(line_number));
    console_.ShowMessage(full, icon, title);
}

bool HexScanner::FitsWindow(std::uint16_t offset, unsigned length) {
    // A segment base that is not a whole window moves the data off its 16-bit offset, and
    // a record running past 0xFFFF spills into the next window; the chip sees neither.
    if (base_ % kWindowSize != 0)
        return false;
    if (offset + length - 1 > 0xFFFF)
        return false;
    const std::uint32_t window = base_ / kWindowSize;
    if (window_ && *window_ != window)
        return false;
    window_ = window;
    return true;
}

HexScanner::LineVerdict HexScanner::CheckLine(const std::string& line, std::int32_t line_number) {
    HexLineBuffers buffers;
    StoreHexLine(line, buffers);
    if (buffers.chars[0] != ':') {
        ShowLineMessage(kNoColon, MessageIcon::None, kAppTitle, line_number);
        return LineVerdict::NoColon;
    }
    const std::uint32_t sum = DecodeHexPairs(buffers, true);
    const bool good = sum % 256 == 0;

    // Only what comes before the first end-of-file record is ever written.
    if (seen_end_)
        return good ? LineVerdict::Good : LineVerdict::BadSum;

    const std::uint8_t type = buffers.Type();
    const unsigned n = buffers.Length();
    if (type == kDataRecord && n != 0) {
        const std::uint16_t a = buffers.LoadOffset();
        // The pages of the record's first and last byte; even a 255-byte record at 0xFFFF
        // ends in page 128, well inside the map.
        PageMap[a / kPageSize] = 1;
        PageMap[(a + n - 1) / kPageSize] = 1;
        if (good && !FitsWindow(a, n)) {
            ShowLineMessage(kOutsideWindow, MessageIcon::Error, kErrorTitle, line_number);
            return LineVerdict::OutsideWindow;
        }
        // The record packet takes its bytes (and an odd record's fill byte) from the decoded
        // buffer; a length byte that reaches past it could never be sent, and finding that
        // out in the write pass would be after the erase.
        if (good && n >= kMaxDataInBuffer) {
            throw HexDecodeError(HexDecodeError::Reason::LineTooLong);
        }
        // A length byte larger than the pairs on the line is taken at its word, as the
        // write pass does: the bytes after the pairs are the checksum and zeros.
        const unsigned stored = std::min(n, kMaxDataInBuffer);
        for (unsigned j = 0; j < stored && a + j <= 0xFFFF; ++j) {
            image_.Set(static_cast<std::uint16_t>(a + j), buffers.decoded[4 + j]);
        }
    } else if (type == kEndRecord) {
        seen_end_ = true;
    } else if (type == kSegmentRecord || type == kLinearRecord) {
        const std::uint32_t value = buffers.decoded[4] * 256u + buffers.decoded[5];
        base_ = type == kSegmentRecord ? value * 16 : value * kWindowSize;
    }
    return good ? LineVerdict::Good : LineVerdict::BadSum;
}

std::int16_t HexScanner::ScanHexLine(const std::string& line, std::int32_t line_number) {
    return CheckLine(line, line_number) == LineVerdict::Good ? -1 : 0;
}

std::int32_t HexScanner::ScanHexFile(const std::string& path) {
    PageMap.fill(0);
    image_.Clear();
    seen_end_ = false;
    base_ = 0;
    window_.reset();

    LineReader reader(path);
    const auto file_error = [&] {
        reader.Close();
        ShowUnreadableFile(console_);
        return 0;
    };
    if (!reader.IsOpen())
        return file_error();

    std::int32_t count = 0;
    std::string line;
    try {
        while (reader.Next(line)) {
            ++count;
            const LineVerdict verdict = CheckLine(line, count);
            if (verdict == LineVerdict::Good)
                continue;
            reader.Close();
            // The address-window message already says what is wrong with the file.
            if (verdict != LineVerdict::OutsideWindow) {
                ShowLineMessage(kBadFile, MessageIcon::Error, kErrorTitle, count);
            }
            return 0;
        }
    } catch (const HexDecodeError& error) {
        reader.Close();
        const bool too_long = error.reason() == HexDecodeError::Reason::LineTooLong;
        ShowLineMessage(too_long ? kLineTooLong : kBadCharacter, MessageIcon::Error, kErrorTitle,
                        count);
        return 0;
    }
    if (reader.Failed())
        return file_error();
    reader.Close();
    return count;
}

}  // namespace pelicoro
