#include "hexfile/HexLine.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pelicoro {
namespace {

using Reason = HexDecodeError::Reason;

// The reason a call failed to decode, or nullopt when it did not throw.
template <typename F>
std::optional<Reason> DecodeFailure(F&& f) {
    try {
        f();
    } catch (const HexDecodeError& e) {
        return e.reason();
    }
    return std::nullopt;
}

struct PairCase {
    char c1;
    char c2;
    int value;  // -1: decoding failure
};

TEST(HexLineTest, PairRuleOverEveryKindOfCharacter) {
    const std::vector<PairCase> cases = {
        {'0', '0', 0x00},     {'F', 'F', 0xFF}, {'9', 'A', 0x9A},
        {'A', '9', 0xA9},     {':', '0', 48},   // colon counts 3
        {'@', '@', 153},                        // at sign counts 9
        {'0', 'a', 42},                         // a lowercase second character counts code - 55
        {'3', 'z', 48 + 67},  {'F', 'a', -1},   // 240 + 42 is past 255
        {'E', 'Q', 224 + 26}, {'a', '0', -1},   // lowercase first: 42 * 16
        {'G', '0', -1},                         // 16 * 16
        {'0', ' ', -1},                         // 0 - 16
        {'1', ' ', 0},                          // 16 - 16
        {'3', '\0', 0},                         // 48 - 48: the stored 0 after an even-length line
        {'F', '\0', 192},     {'2', '\0', -1},  // 32 - 48
        {'\0', '0', -1},                        // code 0 first
        {' ', '0', -1},                         // space first
        {'/', '9', -1},                         // code 47 first gives -16
    };
    for (const PairCase& c : cases) {
        SCOPED_TRACE(std::string("pair '") + c.c1 + "' '" + c.c2 + "'");
        const auto c1 = static_cast<std::uint8_t>(c.c1);
        const auto c2 = static_cast<std::uint8_t>(c.c2);
        if (c.value < 0) {
            EXPECT_EQ(DecodeFailure([&] { DecodeHexPair(c1, c2); }), Reason::BadCharacter);
        } else {
            EXPECT_EQ(DecodeHexPair(c1, c2), c.value);
        }
    }
}

TEST(HexLineTest, PairRuleAcceptsExactlyTheValuesInRange) {
    // Every code pair: the rule either yields the byte or fails, never anything else.
    for (int c1 = 0; c1 < 128; ++c1) {
        for (int c2 = 0; c2 < 128; ++c2) {
            const int d1 = c1 - 48 <= 9 ? c1 - 48 : c1 - 55;
            const int d2 = c2 - 48 <= 9 ? c2 - 48 : c2 - 55;
            const int h = d1 * 16;
            const int v = h + d2;
            const bool ok = h >= 0 && h <= 255 && v >= 0 && v <= 255;
            const auto f = DecodeFailure([&] {
                const std::uint8_t byte =
                    DecodeHexPair(static_cast<std::uint8_t>(c1), static_cast<std::uint8_t>(c2));
                if (byte != v)
                    ADD_FAILURE() << c1 << "," << c2 << " gave " << int{byte};
            });
            ASSERT_EQ(f.has_value(), !ok) << "codes " << c1 << " " << c2;
        }
    }
}

struct LineCase {
    std::string name;
    std::string line;
    bool terminate;
    std::optional<Reason> failure;
    std::vector<int> decoded;  // the decoded buffer's leading bytes
    std::uint32_t sum;
    std::optional<std::pair<int, int>> at = {};  // one more decoded index and its byte
};

std::string Repeat(char c, int n) {
    return std::string(static_cast<std::size_t>(n), c);
}

TEST(HexLineTest, DecodesLinesIntoTheBuffers) {
    const std::vector<LineCase> cases = {
        {"eof record", ":00000001FF", true, {}, {0, 0, 0, 1, 0xFF}, 0x100},
        {"data record", ":020000000102FB", true, {}, {2, 0, 0, 0, 1, 2, 0xFB}, 0x100},
        {"colon alone", ":", true, {}, {0}, 0},
        {"lowercase second", ":0200000001020a", true, {}, {2, 0, 0, 0, 1, 2, 42}, 47},
        {"lowercase first", ":020000000102fb", true, Reason::BadCharacter, {}, 0},
        {"one space after checksum", ":00000001FF ", true, Reason::BadCharacter, {}, 0},
        {"two spaces after checksum", ":00000001FF  ", true, Reason::BadCharacter, {}, 0},
        // An even-length line's last pair ends on the 0 stored after it, or on the 0 of
        // the cleared buffer when nothing is stored.
        {"one pair", ":0F", true, {}, {0x0F, 0}, 0x0F},
        {"even length, last 3", ":013", true, {}, {0x01, 0}, 1},
        {"even length, last F", ":01F", true, {}, {0x01, 192}, 193},
        {"even length, last 2", ":012", true, Reason::BadCharacter, {}, 0},
        {"even length unterminated", ":01F", false, {}, {0x01, 192}, 193},
        // 100 characters: 49 whole pairs plus one ending on the stored 0.
        {"100 characters",
         ":" + Repeat('1', 98) + "F",
         true,
         {},
         {0x11, 0x11},
         49 * 0x11 + 192,
         std::pair{49, 192}},
        {"100 characters ending in 1",
         ":" + Repeat('0', 98) + "1",
         true,
         Reason::BadCharacter,
         {},
         0},
        // 101 characters: the 0 would go past the buffer; unterminated they decode.
        {"101 characters", ":" + Repeat('1', 100), true, Reason::LineTooLong, {}, 0},
        {"101 characters unterminated",
         ":" + Repeat('1', 100),
         false,
         {},
         {0x11, 0x11},
         50 * 0x11,
         std::pair{49, 0x11}},
        {"102 characters", ":" + Repeat('1', 101), false, Reason::LineTooLong, {}, 0},
        {"300 characters", ":" + Repeat('1', 299), true, Reason::LineTooLong, {}, 0},
        {"chinese character", ":0000中0001FF", true, Reason::BadCharacter, {}, 0},
        {"full-width colon", "：00000001FF", true, Reason::BadCharacter, {}, 0},
        {"invalid utf-8 byte", ":00000001\xFF", true, Reason::BadCharacter, {}, 0},
        {"lone continuation byte",
         ":0000000\x80"
         "1FF",
         true,
         Reason::BadCharacter,
         {},
         0},
        {"latin-1 byte in last place",
         ":" + Repeat('0', 99) + "\xE9",
         true,
         Reason::BadCharacter,
         {},
         0},
        {"code 0 in the line",
         std::string(":00\0"
                     "00001FF",
                     11),
         true,
         Reason::BadCharacter,
         {},
         0},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        HexLineBuffers buffers;
        std::uint32_t sum = 0;
        const auto failure = DecodeFailure([&] {
            StoreHexLine(c.line, buffers);
            sum = DecodeHexPairs(buffers, c.terminate);
        });
        EXPECT_EQ(failure, c.failure);
        if (failure)
            continue;
        EXPECT_EQ(buffers.length, static_cast<int>(c.line.size()));
        EXPECT_EQ(sum, c.sum);
        for (std::size_t i = 0; i < c.decoded.size(); ++i) {
            EXPECT_EQ(buffers.decoded[i], c.decoded[i]) << "decoded index " << i;
        }
        if (c.at) {
            EXPECT_EQ(buffers.decoded[static_cast<std::size_t>(c.at->first)], c.at->second);
        }
        for (std::size_t i = 0; i < c.line.size(); ++i) {
            EXPECT_EQ(buffers.chars[i], static_cast<std::uint8_t>(c.line[i])) << "position " << i;
        }
    }
}

TEST(HexLineTest, FieldsOfTheDecodedBuffer) {
    HexLineBuffers buffers;
    StoreHexLine(":10FFF000000102030405060708090A0B0C0D0E0F89", buffers);
    EXPECT_EQ(DecodeHexPairs(buffers, true) % 256, 0u);
    EXPECT_EQ(buffers.Length(), 16);
    EXPECT_EQ(buffers.LoadOffset(), 0xFFF0);
    EXPECT_EQ(buffers.Type(), 0);
    for (int j = 0; j < 16; ++j)
        EXPECT_EQ(buffers.decoded[static_cast<std::size_t>(4 + j)], j);
    EXPECT_EQ(buffers.decoded[20], 0x89);
}

TEST(HexLineTest, ABadCharacterBeforeTheLimitIsNamedAsSuch) {
    // A line that is both too long and holds a non-ASCII character early is reported by
    // whichever comes first along the line.
    EXPECT_EQ(DecodeFailure([] {
                  HexLineBuffers b;
                  StoreHexLine(":中" + Repeat('0', 200), b);
              }),
              Reason::BadCharacter);
    EXPECT_EQ(DecodeFailure([] {
                  HexLineBuffers b;
                  StoreHexLine(":" + Repeat('0', 200) + "中", b);
              }),
              Reason::LineTooLong);
}

TEST(HexLineTest, TerminateWritesTheZeroOverWhatTheBufferHeld) {
    // The record routines decode with the cleared buffer's 0; the scan stores it itself, so
    // even a buffer holding a stale character decodes the same way.
    HexLineBuffers buffers;
    buffers.chars[4] = 'F';
    StoreHexLine(":013", buffers);
    DecodeHexPairs(buffers, true);
    EXPECT_EQ(buffers.chars[4], 0);
    EXPECT_EQ(buffers.decoded[1], 0);
}

}  // namespace
}  // namespace pelicoro
