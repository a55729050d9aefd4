#include "hexfile/HexLine.h"

namespace pelicoro {

namespace {

int DigitValue(std::uint8_t c) {
    const int d = static_cast<int>(c) - 48;
    return d <= 9 ? d : static_cast<int>(c) - 55;
}

}  // namespace

std::uint8_t DecodeHexPair(std::uint8_t c1, std::uint8_t c2) {
    const int h = DigitValue(c1) * 16;
    if (h < 0 || h > 255)
        throw HexDecodeError(HexDecodeError::Reason::BadCharacter);
    const int v = h + DigitValue(c2);
    if (v < 0 || v > 255)
        throw HexDecodeError(HexDecodeError::Reason::BadCharacter);
    return static_cast<std::uint8_t>(v);
}

void StoreHexLine(std::string_view line, HexLineBuffers& buffers) {
    int position = 0;
    for (char ch : line) {
        const auto code = static_cast<std::uint8_t>(ch);
        if (code >= 0x80)
            throw HexDecodeError(HexDecodeError::Reason::BadCharacter);
        if (position >= HexLineBuffers::kLineSize) {
            throw HexDecodeError(HexDecodeError::Reason::LineTooLong);
        }
        buffers.chars[static_cast<std::size_t>(position)] = code;
        ++position;
    }
    buffers.length = position;
}

std::uint32_t DecodeHexPairs(HexLineBuffers& buffers, bool terminate) {
    const int length = buffers.length;
    if (terminate) {
        if (length >= HexLineBuffers::kLineSize) {
            throw HexDecodeError(HexDecodeError::Reason::LineTooLong);
        }
        buffers.chars[static_cast<std::size_t>(length)] = 0;
    }
    std::uint32_t sum = 0;
    for (int p = 1; p <= length - 1; p += 2) {
        const int index = (p - 1) / 2;
        // The second character of the last pair of an even-length line sits just after the
        // line; a 100-character line puts it at position 100, still inside the buffer.
        if (index >= HexLineBuffers::kDecodedSize || p + 1 >= HexLineBuffers::kLineSize) {
            throw HexDecodeError(HexDecodeError::Reason::LineTooLong);
        }
        const std::uint8_t byte = DecodeHexPair(buffers.chars[static_cast<std::size_t>(p)],
                                                buffers.chars[static_cast<std::size_t>(p + 1)]);
        buffers.decoded[static_cast<std::size_t>(index)] = byte;
        sum += byte;
    }
    return sum;
}

}  // namespace pelicoro
