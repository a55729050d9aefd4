#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace pelicoro {

// A line that cannot be decoded: a character that is not a single byte, a line too long
// for the line buffer, or a hex pair outside the pair rule.
class HexDecodeError : public std::runtime_error {
public:
    enum class Reason { BadCharacter, LineTooLong };
    explicit HexDecodeError(Reason reason)
        : std::runtime_error(reason == Reason::BadCharacter ? "bad character in HEX line"
                                                            : "HEX line too long"),
          reason_(reason) {}
    Reason reason() const { return reason_; }

private:
    Reason reason_;
};

// The working buffers of one line: its characters as single-byte codes, and the bytes its
// hex pairs decode to. Both start all zero.
struct HexLineBuffers {
    static constexpr int kLineSize = 101;
    static constexpr int kDecodedSize = 51;
    std::array<std::uint8_t, kLineSize> chars{};
    std::array<std::uint8_t, kDecodedSize> decoded{};
    int length = 0;  // characters in the line

    // Decoded fields.
    std::uint8_t Length() const { return decoded[0]; }
    std::uint16_t LoadOffset() const {
        return static_cast<std::uint16_t>(decoded[1] * 256 + decoded[2]);
    }
    std::uint8_t Type() const { return decoded[3]; }
};

// The pair rule: the byte that the characters c1 c2 stand for. Throws HexDecodeError
// (BadCharacter) when the value falls outside 0 to 255.
std::uint8_t DecodeHexPair(std::uint8_t c1, std::uint8_t c2);

// Stores the line's characters into buffers.chars. Throws HexDecodeError for a character
// that is not a single byte (any byte from 0x80 up: the text is UTF-8) or for a character
// that would fall at position 101 or later.
void StoreHexLine(std::string_view line, HexLineBuffers& buffers);

// Decodes the pairs at positions 1, 3, 5, ... up to the line's last character into
// buffers.decoded and returns the sum of the bytes. With terminate set, a 0 is first stored
// at the position just after the line's last character (a decoding failure, LineTooLong,
// when that position is past the buffer); without it that position keeps its 0 from the
// cleared buffer. A pair whose decoded index would fall past the decoded buffer is a
// decoding failure (LineTooLong).
std::uint32_t DecodeHexPairs(HexLineBuffers& buffers, bool terminate);

}  // namespace pelicoro
