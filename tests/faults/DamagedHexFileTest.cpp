// HEX files damaged in every way a file gets damaged, downloaded onto a chip that holds an
// older program: a clear message, and nothing erased or written.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Sweeps.h"

namespace pelicoro::test {
namespace {

std::string Joined(const std::vector<std::string>& lines, const std::string& end) {
    std::string text;
    for (const auto& l : lines)
        text += l + end;
    return text;
}

// The line a damage at byte position p of text falls in: a line end belongs to the line it
// ends, but a byte put in place of (or before) a LF lands at the start of the next line.
int LineAt(const std::string& text, std::size_t p) {
    const auto lf = std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(p), '\n');
    return 1 + static_cast<int>(lf) + (p < text.size() && text[p] == '\n' ? 1 : 0);
}

class DamagedHexFileTest : public ::testing::Test {
protected:
    // Downloads text (verify on) onto a fresh chip that holds the old program.
    std::unique_ptr<FaultRig> Download(const std::string& text) {
        auto rig = std::make_unique<FaultRig>();
        rig->console.file_path = dir.Write("damaged.hex", text);
        rig->console.auto_verify = 1;
        rig->commands().DownloadCommand();
        return rig;
    }

    // The scan refused the file, said so and named line (0: no line to name), and the
    // chip's flash was left alone: no erase or any other packet went out.
    static std::string RefusedProblem(const FaultRig& rig, int line) {
        const auto messages = rig.console.MessageEvents();
        if (messages.empty())
            return "no message";
        const auto& last = messages.back();
        if (last.icon != MessageIcon::Error)
            return "the last message is no error: " + last.text;
        if (line > 0 && last.text.find("HEX文件行：" + std::to_string(line)) == std::string::npos) {
            return "the message does not name line " + std::to_string(line) + ": " + last.text;
        }
        if (!rig.StatusLines().empty())
            return "the download went past the scan";
        if (rig.AnyFramedPacket())
            return "a packet was sent: " + rig.PacketLetters();
        if (rig.pc->Flash() != SmallProgram::Flash(false, false))
            return "the flash changed";
        if (rig.console.status != "Check ID OK")
            return "status " + rig.console.status;
        return ButtonsProblem(rig.console);
    }

    static std::string AcceptedProblem(const FaultRig& rig, bool first, bool second) {
        if (rig.StatusLines() != kVerified) {
            const auto m = rig.console.Messages();
            return "not downloaded and verified" + (m.empty() ? std::string() : ": " + m.back());
        }
        if (rig.pc->Flash() != SmallProgram::Flash(first, second))
            return "the flash does not hold the file";
        return ButtonsProblem(rig.console);
    }

    TempDir dir;
    const std::vector<std::string> lines = SmallProgram::Lines();
    const std::string good = Joined(lines, "\r\n");
};

TEST_F(DamagedHexFileTest, TheUndamagedFileGoesThrough) {
    for (const char* end : {"\r\n", "\n", "\r"}) {
        SCOPED_TRACE(std::string(end).size());
        const auto rig = Download(Joined(lines, end));
        EXPECT_EQ(AcceptedProblem(*rig, true, true), "");
    }
    // No line end after the last line: it still counts.
    const std::string no_final = good.substr(0, good.size() - 2);
    EXPECT_EQ(AcceptedProblem(*Download(no_final), true, true), "");
}

// The file cut off after every byte. A cut inside a data record always leaves a line that
// does not add up or decode; a cut elsewhere can leave a file that is good as it stands
// (":" alone, ":0000", the records before the cut), which then goes through whole.
TEST_F(DamagedHexFileTest, TruncatedAtEveryByte) {
    struct Span {
        std::size_t begin, end;  // of the line's characters
    };
    std::vector<Span> spans;
    std::size_t at = 0;
    for (const auto& l : lines) {
        spans.push_back({at, at + l.size()});
        at += l.size() + 2;
    }
    Tally tally("file truncated after every byte");
    int refused = 0, accepted = 0;
    for (std::size_t cut = 1; cut < good.size(); ++cut) {
        const std::string text = good.substr(0, cut);
        const auto rig = Download(text);
        const bool has_first = cut >= spans[1].end;
        const bool has_second = cut >= spans[2].end;
        const auto inside = [&](int line) {
            return cut > spans[static_cast<std::size_t>(line - 1)].begin + 1 &&
                   cut < spans[static_cast<std::size_t>(line - 1)].end;
        };
        std::string problem;
        if (inside(SmallProgram::kFirstLine) || inside(SmallProgram::kSecondLine)) {
            problem = RefusedProblem(*rig, LineAt(text, cut - 1));
            ++refused;
        } else if (rig->StatusLines().empty()) {
            // ":" alone holds no record, and the message about that names no line.
            problem = RefusedProblem(*rig, cut == 1 ? 0 : LineAt(text, cut - 1));
            ++refused;
        } else {
            problem = AcceptedProblem(*rig, has_first, has_second);
            ++accepted;
        }
        tally.Add("cut after " + std::to_string(cut) + " bytes", problem);
    }
    tally.Print();
    std::printf("[ sweep    ]   refused: %d, good as cut and downloaded whole: %d\n", refused,
                accepted);
    EXPECT_EQ(tally.Good(), tally.Cases()) << tally.Problems();
    EXPECT_GT(refused, 30);
}

// One byte put in place of every byte of the file, and inserted before every byte: NUL,
// every byte from 0x80 up (the file is read as UTF-8; none of them is an ASCII character),
// a lone CR or LF inside a line.
TEST_F(DamagedHexFileTest, StrayBytesAtEveryPosition) {
    struct Stray {
        std::string name;
        std::string bytes;
        bool splits;  // a line end: it cuts a line in two, and either part may be reported
    };
    const std::vector<Stray> strays = {{"NUL", std::string(1, '\0'), false},
                                       {"0x80", "\x80", false},
                                       {"0xFF", "\xFF", false},
                                       {"a Chinese character", "中", false},
                                       {"e acute", "é", false},
                                       {"CR", "\r", true},
                                       {"LF", "\n", true}};
    Tally tally("a stray byte in place of and before every byte");
    for (const Stray& stray : strays) {
        for (std::size_t p = 0; p <= good.size(); ++p) {
            for (const bool replace : {false, true}) {
                if (replace && p == good.size())
                    continue;
                std::string text = good;
                if (replace) {
                    text.replace(p, 1, stray.bytes);
                } else {
                    text.insert(p, stray.bytes);
                }
                if (text == good)
                    continue;  // a CR in place of the CR
                const auto rig = Download(text);
                const int line = stray.splits ? 0 : LineAt(good, p);
                tally.Add(stray.name + (replace ? " in place of byte " : " before byte ") +
                              std::to_string(p),
                          RefusedProblem(*rig, line));
            }
        }
    }
    // Every byte from 0x80 to 0xFF, in place of a character of each kind of line.
    for (int value = 0x80; value <= 0xFF; ++value) {
        for (const std::size_t p :
             {std::size_t{0}, std::size_t{9}, good.find(":03"), good.size() - 3}) {
            std::string text = good;
            text[p] = static_cast<char>(value);
            tally.Add("byte " + std::to_string(value) + " at " + std::to_string(p),
                      RefusedProblem(*Download(text), LineAt(good, p)));
        }
    }
    tally.Print();
    EXPECT_EQ(tally.Good(), tally.Cases()) << tally.Problems();
}

// Long lines in place of the second data record (after a good one, so a file that starts
// well is still refused before any erase): around the 521 characters of the longest record,
// and far past them.
TEST_F(DamagedHexFileTest, LongLines) {
    const std::string record = lines[SmallProgram::kFirstLine - 1];  // 19 characters
    const auto padded = [&](std::size_t length, char pad) {
        return record + std::string(length - record.size(), pad);
    };
    struct Case {
        std::string name;
        std::string line;
    };
    const std::vector<Case> cases = {
        // Half a pair at the end.
        {"100, zeros after a record", padded(100, '0')},
        // Whole pairs, but more of them than the length byte says.
        {"101, zeros after a record", padded(101, '0')},
        {"101, no colon", std::string(101, '0')},
        {"102, spaces after a record", padded(102, ' ')},
        // The longest record, with one byte off in its checksum.
        {"521, sum off by one", ":FF000000" + std::string(510, '0') + "02"},
        {"521, zeros after a record", padded(521, '0')},
        {"522, zeros after a record", padded(522, '0')},
        {"522, no colon", std::string(522, '0')},
        {"10000, zeros after a record", padded(10000, '0')},
        {"10000, all F", ":" + std::string(9999, 'F')},
    };
    Tally tally("lines of 100 to 10000 characters");
    for (const Case& c : cases) {
        ASSERT_EQ(c.line.size(), std::stoul(c.name.substr(0, c.name.find(','))));
        std::vector<std::string> damaged = lines;
        damaged[SmallProgram::kSecondLine - 1] = c.line;
        tally.Add(c.name,
                  RefusedProblem(*Download(Joined(damaged, "\r\n")), SmallProgram::kSecondLine));
    }
    tally.Print();
    EXPECT_EQ(tally.Good(), tally.Cases()) << tally.Problems();
}

// 50 MB: good records all the way and one bad line at the very end, and one line of 50 MB.
TEST_F(DamagedHexFileTest, FiftyMegabytes) {
    constexpr std::size_t kSize = 50u << 20;
    // Records over the whole user flash, again and again.
    std::string block;
    int block_lines = 0;
    for (std::uint32_t at = 0; at < 0xF800; at += 16) {
        std::vector<std::uint8_t> data(16);
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<std::uint8_t>(at + i * 3);
        block += DataRecord(static_cast<std::uint16_t>(at), data) + "\r\n";
        ++block_lines;
    }
    const std::string path = dir.Path("big.hex");
    int total_lines = 0;
    {
        std::ofstream out(path, std::ios::binary);
        std::size_t written = 0;
        while (written < kSize) {
            out << block;
            written += block.size();
            total_lines += block_lines;
        }
        out << ":00000001FE\r\n";  // the end record with its checksum off by one
        ++total_lines;
    }
    ASSERT_GE(std::filesystem::file_size(path), kSize);
    {
        FaultRig rig;
        rig.console.file_path = path;
        rig.commands().DownloadCommand();
        EXPECT_EQ(RefusedProblem(rig, total_lines), "");
    }

    // One line: a good record, then 50 MB without a line end.
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << lines[SmallProgram::kFirstLine - 1];
        const std::string chunk(1 << 20, 'A');
        for (std::size_t i = 0; i < 50; ++i)
            out << chunk;
    }
    FaultRig rig;
    rig.console.file_path = path;
    rig.commands().DownloadCommand();
    EXPECT_EQ(RefusedProblem(rig, 1), "");
}

}  // namespace
}  // namespace pelicoro::test
