#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>

#include "console/Console.h"

namespace pelicoro {

// The bytes that a file's data records, up to its first end-of-file record, place at each
// 16-bit load offset of its 64 KB window.
class FileImage {
public:
    void Clear() {
        present_.reset();
    }
    void Set(std::uint16_t offset, std::uint8_t value) {
        bytes_[offset] = value;
        present_.set(offset);
    }
    std::optional<std::uint8_t> At(std::uint32_t offset) const {
        if (offset > 0xFFFF || !present_.test(offset)) return std::nullopt;
        return bytes_[offset];
    }

private:
    std::array<std::uint8_t, 0x10000> bytes_{};
    std::bitset<0x10000> present_;
};

// Checks HEX files line by line and maps the 512-byte flash pages their data records touch.
class HexScanner {
public:
    static constexpr int kPageMapSize = 201;
    static constexpr int kPageSize = 512;

    explicit HexScanner(Console& console) : console_(console) {}

    // Entry i is 1 when the last scanned file writes into page i.
    std::array<std::uint8_t, kPageMapSize> PageMap{};

    // -1 when the line is good, 0 when it is bad; marks pages. line_number (1-based) goes
    // into the messages about the line. Throws HexDecodeError on a decoding failure.
    std::int16_t ScanHexLine(const std::string& line, std::int32_t line_number = 0);

    // The number of lines when every line is good; 0 when a line is bad, the file cannot
    // be read, a line does not decode, or the file is empty. Shows its own messages.
    std::int32_t ScanHexFile(const std::string& path);

    // What the last scanned file puts where (data records before the end-of-file record).
    const FileImage& Image() const { return image_; }

private:
    Console& console_;
    FileImage image_;
    // Scan state of the file being read.
    bool seen_end_ = false;
    std::uint32_t base_ = 0;
    std::optional<std::uint32_t> window_;
};

}  // namespace pelicoro
