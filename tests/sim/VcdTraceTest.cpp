// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/VcdTrace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "sim/SimRig.h"

namespace pelicoro::test {
namespace {

std::filesystem::path TempPath(const std::string& name) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::filesystem::temp_directory_path() /
           (std::string("pelicoro_vcd_") + info->name() + "_" + name);
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A trace read back: the variables it declares and the level of each line after every
// timestamp, in order.
struct ParsedVcd {
    std::map<std::string, std::string> names;  // identifier code -> signal name
    struct Sample {
        long long time;
        bool scl;
        bool sda;
        bool reset;  // the chip's pins, when the trace has them
        bool bm;
    };
    std::vector<Sample> samples;
    bool ok = false;
};

ParsedVcd Parse(const std::string& text) {
    ParsedVcd vcd;
    std::istringstream in(text);
    std::string token;
    bool defs_done = false;
    std::map<std::string, bool> level;
    long long time = -1;
    auto flush = [&] {
        if (time >= 0)
            vcd.samples.push_back({time, level["scl"], level["sda"], level["reset"], level["bm"]});
    };
    while (in >> token) {
        if (!defs_done) {
            if (token == "$var") {
                std::string type, width, id, name;
                in >> type >> width >> id >> name;
                if (type != "wire" || width != "1")
                    return vcd;
                vcd.names[id] = name;
            } else if (token == "$enddefinitions") {
                defs_done = true;
            }
            continue;
        }
        if (token == "$dumpvars" || token == "$end")
            continue;
        if (token[0] == '#') {
            const long long next = std::stoll(token.substr(1));
            if (next < time)
                return vcd;  // time must not run backwards
            if (next != time)
                flush();
            time = next;
        } else if ((token[0] == '0' || token[0] == '1') && token.size() > 1) {
            const auto it = vcd.names.find(token.substr(1));
            if (it == vcd.names.end())
                return vcd;
            level[it->second] = token[0] == '1';
        } else {
            return vcd;
        }
    }
    flush();
    vcd.ok = defs_done;
    return vcd;
}

TEST(VcdTrace, WritesOnlyChangesWithRisingTimestamps) {
    const auto path = TempPath("unit.vcd");
    {
        sim::VcdTrace trace(path.string(), true, true);
        trace.BeginAccess();
        trace.Record(true, true);  // no change: nothing written
        trace.BeginAccess();
        trace.Record(false, true);
        trace.Record(false, false);  // a second change within the same access
        trace.BeginAccess();
        trace.BeginAccess();
        trace.Record(true, false);
    }
    const std::string text = ReadFile(path);
    EXPECT_NE(text.find("$timescale 100 ns $end"), std::string::npos);
    const ParsedVcd vcd = Parse(text);
    ASSERT_TRUE(vcd.ok) << text;
    ASSERT_EQ(vcd.names.size(), 2u);
    std::vector<std::string> names;
    for (const auto& [id, name] : vcd.names)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"scl", "sda"}));
    ASSERT_EQ(vcd.samples.size(), 5u) << text;
    const long long access = sim::VcdTrace::kTicksPerAccess;
    // Initial levels, two changes in the second access, one in the fourth, closing time.
    EXPECT_EQ(vcd.samples[0].time, 0);
    EXPECT_TRUE(vcd.samples[0].scl && vcd.samples[0].sda);
    EXPECT_EQ(vcd.samples[1].time, 2 * access);
    EXPECT_TRUE(!vcd.samples[1].scl && vcd.samples[1].sda);
    EXPECT_EQ(vcd.samples[2].time, 2 * access + 1);
    EXPECT_TRUE(!vcd.samples[2].scl && !vcd.samples[2].sda);
    EXPECT_EQ(vcd.samples[3].time, 4 * access);
    EXPECT_TRUE(vcd.samples[3].scl && !vcd.samples[3].sda);
    EXPECT_EQ(vcd.samples[4].time, 5 * access);
    std::filesystem::remove(path);
}

TEST(VcdTrace, FileThatCannotBeCreatedIsAnError) {
    sim::SimOptions options;
    options.trace_file = (TempPath("no_dir") / "t.vcd").string();
    VirtualClock clock;
    EXPECT_THROW(sim::SimulatedPc(clock, options), std::runtime_error);
}

// A trace that cannot be written whole is an error, wherever the write fails: in the middle
// (a full buffer) or at the end.
TEST(VcdTrace, WriteFailuresAreReportedAtTheClose) {
    for (const int accesses : {10, 100000}) {
        SCOPED_TRACE(accesses);
        sim::VcdTrace trace("/dev/full", true, true);
        for (int i = 0; i < accesses; ++i) {
            trace.BeginAccess();
            trace.Record(i % 2 == 0, true);
        }
        std::string reason;
        EXPECT_FALSE(trace.Close(&reason));
        EXPECT_NE(reason.find("/dev/full"), std::string::npos) << reason;
        EXPECT_NE(reason.find(std::strerror(ENOSPC)), std::string::npos) << reason;
    }
    const auto path = TempPath("closed.vcd");
    sim::VcdTrace good(path.string(), true, true);
    std::string reason;
    EXPECT_TRUE(good.Close(&reason));
    EXPECT_EQ(reason, "");
    EXPECT_TRUE(Parse(ReadFile(path)).ok);
    std::filesystem::remove(path);
}

TEST(VcdTrace, TheSimulatedPcReportsTheTraceWriteFailure) {
    sim::SimOptions options;
    options.trace_file = "/dev/full";
    VirtualClock clock;
    sim::SimulatedPc pc(clock, options);
    ASSERT_TRUE(pc.InitializeWinIo());
    ASSERT_TRUE(pc.SetPortVal(0x378, 0x80, 1));
    std::string reason;
    EXPECT_FALSE(pc.CloseTrace(&reason));
    EXPECT_NE(reason.find(std::strerror(ENOSPC)), std::string::npos) << reason;
    EXPECT_TRUE(pc.CloseTrace(&reason)) << "closed once; nothing more to write";
}

// An identification exchange traced by the simulated PC.
class VcdTraceOfExchange : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = TempPath("id.vcd");
        sim::SimOptions options;
        options.trace_file = path_.string();
        SimRig rig(options);
        ASSERT_TRUE(rig.Write({0x08}));
        reply_ = rig.Read(24);
        ASSERT_EQ(reply_.size(), 24u);
        // The rig's destructor flushes and closes the trace.
    }
    void TearDown() override { std::filesystem::remove(path_); }

    std::filesystem::path path_;
    std::vector<std::uint8_t> reply_;
};

TEST_F(VcdTraceOfExchange, ClocksAndConditionsMatchTheTransactions) {
    const ParsedVcd vcd = Parse(ReadFile(path_));
    ASSERT_TRUE(vcd.ok);
    int rising_clocks = 0;
    int starts = 0;
    int stops = 0;
    for (std::size_t i = 1; i < vcd.samples.size(); ++i) {
        const auto& a = vcd.samples[i - 1];
        const auto& b = vcd.samples[i];
        EXPECT_FALSE(a.scl != b.scl && a.sda != b.sda) << "both lines moved at " << b.time;
        if (!a.scl && b.scl)
            ++rising_clocks;
        if (a.scl && b.scl && a.sda && !b.sda)
            ++starts;
        if (a.scl && b.scl && !a.sda && b.sda)
            ++stops;
    }
    // Write: 9 clocks for the address, 9 for the byte, 1 in STOP. Read: 9 for the
    // address, 9 for each of 24 bytes, 1 in STOP. SDA moves with SCL high only for the
    // two STARTs and two STOPs: the chip changes SDA only while the clock is low.
    EXPECT_EQ(rising_clocks, 19 + 9 + 24 * 9 + 1);
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(stops, 2);
    EXPECT_TRUE(vcd.samples.back().scl && vcd.samples.back().sda);
}

TEST_F(VcdTraceOfExchange, AnUnwiredBoardTracesTheBusAlone) {
    const ParsedVcd vcd = Parse(ReadFile(path_));
    ASSERT_TRUE(vcd.ok);
    std::vector<std::string> names;
    for (const auto& [id, name] : vcd.names)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"scl", "sda"}));
}

// With RESET and BM on data bits, the trace shows the chip's pins beside the bus: each
// change of a pin once, in order, the bus lines untouched by it.
TEST(VcdTrace, AWiredBoardTracesItsPins) {
    const auto path = TempPath("pins.vcd");
    {
        sim::SimOptions options;
        options.trace_file = path.string();
        options.reset_wire = ParsePinSpec("D0").value;
        options.bm_wire = ParsePinSpec("~D1").value;
        VirtualClock clock;
        sim::SimulatedPc pc(clock, options);
        ASSERT_TRUE(pc.InitializeWinIo());
        // Data bit 1 set: BM released through its inverter; then RESET low and high again
        // (bit 0), with BM low (bit 1 clear) meanwhile; SDA and SCL stay released.
        for (std::uint32_t data : {0x02u, 0x03u, 0x01u, 0x00u, 0x02u})
            ASSERT_TRUE(pc.SetPortVal(0x378, data, 1));
    }
    const ParsedVcd vcd = Parse(ReadFile(path));
    std::filesystem::remove(path);
    ASSERT_TRUE(vcd.ok);
    ASSERT_EQ(vcd.names.size(), 4u);
    // Initially the register holds 0: RESET high, BM low through the inverter.
    std::vector<std::pair<bool, bool>> pins;
    for (const auto& sample : vcd.samples) {
        EXPECT_TRUE(sample.scl && sample.sda) << sample.time;
        if (pins.empty() || pins.back() != std::make_pair(sample.reset, sample.bm))
            pins.emplace_back(sample.reset, sample.bm);
    }
    const std::vector<std::pair<bool, bool>> expected = {
        {true, false}, {true, true}, {false, true}, {false, false}, {true, false}, {true, true}};
    EXPECT_EQ(pins, expected);
}

TEST_F(VcdTraceOfExchange, SigrokDecodesTheExchange) {
    if (std::system("command -v sigrok-cli >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "sigrok-cli is not installed";
    }
    const std::string command = "sigrok-cli -I vcd -i '" + path_.string() +
                                "' -P i2c:scl=scl:sda=sda -A i2c=addr-data 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char chunk[4096];
    while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe))
        output.append(chunk, n);
    ASSERT_EQ(pclose(pipe), 0) << output;

    // One annotation a line, "i2c-1: Data read: 41" and the like.
    std::vector<std::string> events;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        const auto colon = line.find(": ");
        if (line.rfind("i2c-", 0) == 0 && colon != std::string::npos) {
            events.push_back(line.substr(colon + 2));
        }
    }
    std::vector<std::string> expected = {
        "Start", "Write", "Address write: 02", "ACK", "Data write: 08", "ACK", "Stop",
        "Start", "Read",  "Address read: 02",  "ACK"};
    for (std::size_t i = 0; i < reply_.size(); ++i) {
        char text[32];
        std::snprintf(text, sizeof text, "Data read: %02X", reply_[i]);
        expected.push_back(text);
        expected.push_back(i + 1 < reply_.size() ? "ACK" : "NACK");
    }
    expected.push_back("Stop");
    EXPECT_EQ(events, expected) << output;
    EXPECT_EQ(std::string(reply_.begin(), reply_.begin() + 8), "ADuC7026");
}

}  // namespace
}  // namespace pelicoro::test
