#include "hexfile/LineReader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/HexFiles.h"

namespace pelicoro {
namespace {

using test::TempDir;

std::vector<std::string> ReadAll(LineReader& reader) {
    std::vector<std::string> lines;
    std::string line;
    while (reader.Next(line))
        lines.push_back(line);
    return lines;
}

struct EndCase {
    std::string name;
    std::string bytes;
    std::vector<std::string> lines;
};

TEST(LineReaderTest, EveryLineEndEndsALineAndNoneIsKept) {
    const std::vector<EndCase> cases = {
        {"LF", "a\nbc\n", {"a", "bc"}},
        {"CRLF", "a\r\nbc\r\n", {"a", "bc"}},
        {"lone CR", "a\rbc\r", {"a", "bc"}},
        {"mixed", "a\r\nb\nc\rd", {"a", "b", "c", "d"}},
        {"no end on the last line", "a\nbc", {"a", "bc"}},
        {"blank lines", "\n\r\n\r", {"", "", ""}},
        {"CR then CRLF", "a\r\r\nb", {"a", "", "b"}},
        {"LF then CR", "a\n\rb", {"a", "", "b"}},
        {"only CR", "\r", {""}},
        {"empty file", "", {}},
        {"code 0 inside a line", std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
        {"bytes kept as they are", "\xE4\xB8\xAD\xFF\n", {"\xE4\xB8\xAD\xFF"}},
    };
    TempDir dir;
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        LineReader reader(dir.Write("lines.txt", c.bytes));
        ASSERT_TRUE(reader.IsOpen());
        EXPECT_EQ(ReadAll(reader), c.lines);
        EXPECT_FALSE(reader.Failed());
        std::string line = "stale";
        EXPECT_FALSE(reader.Next(line)) << "reading past the end";
        EXPECT_EQ(line, "");
    }
}

TEST(LineReaderTest, AHugeLineIsCutAndTheNextLineStillFollows) {
    TempDir dir;
    const std::string huge(100000, '7');
    LineReader reader(dir.Write("huge.txt", huge + "\r\nnext\n"));
    const std::vector<std::string> lines = ReadAll(reader);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], huge.substr(0, LineReader::kMaxKept));
    EXPECT_EQ(lines[1], "next");
}

TEST(LineReaderTest, MissingFileDoesNotOpen) {
    TempDir dir;
    LineReader reader(dir.Path("absent.hex"));
    EXPECT_FALSE(reader.IsOpen());
    std::string line;
    EXPECT_FALSE(reader.Next(line));
}

TEST(LineReaderTest, ADirectoryIsAReadFailure) {
    // fopen accepts a directory on Linux; the first read fails.
    TempDir dir;
    LineReader reader(dir.Path("."));
    if (!reader.IsOpen())
        GTEST_SKIP() << "this platform refuses to open a directory";
    std::string line;
    EXPECT_FALSE(reader.Next(line));
    EXPECT_TRUE(reader.Failed());
}

TEST(LineReaderTest, OpensAPathWithChineseFolderNames) {
    TempDir dir;
    std::filesystem::create_directories(dir.Path("固件"));
    const std::string path = dir.Write("固件/程序 一.hex", ":00000001FF\r\n");
    LineReader reader(path);
    ASSERT_TRUE(reader.IsOpen()) << path;
    EXPECT_EQ(ReadAll(reader), std::vector<std::string>{":00000001FF"});
}

TEST(LineReaderTest, CloseEndsReading) {
    TempDir dir;
    LineReader reader(dir.Write("two.txt", "a\nb\n"));
    std::string line;
    ASSERT_TRUE(reader.Next(line));
    reader.Close();
    EXPECT_FALSE(reader.IsOpen());
    EXPECT_FALSE(reader.Next(line));
    reader.Close();  // a second close is harmless
}

}  // namespace
}  // namespace pelicoro
