#include "hexfile/HexLine.h"

namespace pelicoro {

namespace {

int DigitValue(std::uint8_t c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    throw HexDecodeError(HexDecodeError::Reason::BadCharacter);
}

}  // namespace

std::uint8_t DecodeHexPair(std::uint8_t c1, std::uint8_t c2) {
    const int high = DigitValue(c1);
    return static_cast<std::uint8_t>(high * 16 + DigitValue(c2));
}

void StoreHexLine(std::string_view line, HexLineBuffers& buffers) {
    int position = 0;
    for (char ch : line) {
        const auto code = static_cast<std::uint8_t>(ch);
        if (code >= 0x80)
            throw HexDecodeError(HexDecodeError::Reason::BadCharacter);
        if (position >= HexLineBuffers::kLineSize)
            throw HexDecodeError(HexDecodeError::Reason::LineTooLong);
        buffers.chars[static_cast<std::size_t>(position)] = code;
        ++position;
    }
    buffers.length = position;
}

std::uint32_t DecodeHexRecord(HexLineBuffers& buffers) {
    const int length = buffers.length;
    std::uint32_t sum = 0;
    int pairs = 0;
    for (int p = 1; p < length; p += 2) {
        if (p + 1 >= length)
            throw HexDecodeError(HexDecodeError::Reason::BadCharacter);  // half a pair
        const std::uint8_t byte = DecodeHexPair(buffers.chars[static_cast<std::size_t>(p)],
                                                buffers.chars[static_cast<std::size_t>(p + 1)]);
        buffers.decoded[static_cast<std::size_t>(pairs++)] = byte;
        sum += byte;
    }
    buffers.pairs = pairs;
    // The length byte says where the data end and the checksum is; a line that holds more
    // or fewer pairs would have its data cut or padded with whatever follows.
    if (pairs > 0 && pairs != buffers.Length() + 5)
        throw HexDecodeError(HexDecodeError::Reason::LengthMismatch);
    return sum;
}

}  // namespace pelicoro
