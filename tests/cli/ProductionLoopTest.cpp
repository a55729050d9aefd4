// SPDX-License-Identifier: GPL-2.0-or-later
// download --repeat on the real binary: simulated boards swapped one after the other by the
// simulator's test hook, the run ended by Ctrl-C.

#include "cli/ProductionLoop.h"
#include "cli/Sha256.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "cli/CliConsole.h"
#include "link/ParallelPortLink.h"
#include "operations/DownloadMode.h"
#include "operations/Session.h"
#include "ports/ParallelPorts.h"
#include "sim/SimulatedPc.h"
#include "support/ChildProcess.h"
#include "support/FlashNotes.h"
#include "support/HexFiles.h"
#include "support/RunCommand.h"

namespace pelicoro {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::ChildProcess;
using test::DataRecord;
using test::EndRecord;
using test::TempDir;
using Strings = std::vector<std::string>;

Strings Lines(const std::string& text) {
    Strings out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

const std::string kChip = "ADuC7026    62kB    V2.3";

class ProductionLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        program =
            dir.WriteLines("p.hex", {DataRecord(0x0000, {0x11, 0x22, 0x33, 0x44}), EndRecord()});
        log = dir.Write("boards.log", "an earlier run\n");
    }

    TempDir dir;
    std::string program;
    std::string log;
};

// Three boards, each swapped in 1.5 s after the last one went quiet (a board counts as gone
// after a second without an answer); a refused packet can
// make the second fail. Each board takes four packets (erase, write, verify, run), so
// packet 6 is the second board's write.
TEST_F(ProductionLoopTest, ThreeBoardsThenCtrlC) {
    struct Case {
        const char* name;
        std::string faults;
        Strings results;
        int exit_code;
    };
    const Case cases[] = {
        {"one fails",
         "swap_board_ms=1500,refuse_packet=6",
         {"passed",
          "failed (" + test::PartlyChanged("下载失败！") + ": refused packet at HEX file line 1)",
          "passed"},
         1},
        {"all pass", "swap_board_ms=1500", {"passed", "passed", "passed"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const std::string events = dir.Path("events.txt");
        const std::string flash = dir.Path("flash.bin");
        const std::string file_bytes = test::ReadFile(program);  // as the run reads it
        const int err = open(dir.Path("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(err, 0);
        ChildProcess child(
            {PELICORO_CLI_PATH, "--simulate", "--json", "--speed", "10000", "--sim-flash", flash,
             "download", program, "--verify", "--run", "--repeat", "--log", log},
            events, {"PELICORO_SIM_FAULTS=" + c.faults}, err);
        close(err);
        const auto output = [this] { return test::ReadFile(dir.Path("stderr.txt")); };
        // The file is read once: a file rebuilt after the first board changes nothing.
        for (int i = 0; i < 6000 && Count(output(), "board 1,") == 0; ++i)
            std::this_thread::sleep_for(5ms);
        dir.WriteLines("p.hex", {":0200000001020A"});
        for (int i = 0; i < 6000 && Count(output(), "board 3,") == 0 && !child.Exited(); ++i)
            std::this_thread::sleep_for(5ms);
        ASSERT_EQ(Count(output(), "board 3,"), 1) << output();
        child.Signal(SIGINT);
        ASSERT_TRUE(child.Wait(30s)) << output();
        const std::string out = output();
        EXPECT_EQ(child.ExitCode(), c.exit_code) << out;

        // One line a board; the polls between them show nothing.
        Strings boards;
        for (const std::string& line : Lines(out)) {
            if (line.rfind("board ", 0) == 0)
                boards.push_back(line);
        }
        ASSERT_EQ(boards.size(), 3u) << out;
        const std::regex board_line("board ([0-9]+), " + kChip + ", (.*), [0-9]+\\.[0-9]{2} s");
        for (std::size_t i = 0; i < 3; ++i) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(boards[i], m, board_line)) << boards[i];
            EXPECT_EQ(m[1], std::to_string(i + 1));
            EXPECT_EQ(m[2], c.results[i]);
        }
        EXPECT_EQ(Count(out, "[status] Check chip ID"), 3) << out;
        EXPECT_EQ(Count(out, "No chip"), 0) << out;
        const int failed = c.exit_code == 0 ? 0 : 1;
        const std::string summary = "production run ended by SIGINT: 3 boards, " +
                                    std::to_string(3 - failed) + " passed, " +
                                    std::to_string(failed) + " failed";
        ASSERT_FALSE(Lines(out).empty());
        EXPECT_EQ(Lines(out).back(), summary) << out;
        EXPECT_EQ(Count(out, "interrupted"), 0) << out;

        // The log keeps what was there and adds the same lines, each with its time, after
        // the run's own: the file as read (its size and SHA-256), the port and the options.
        const Strings logged = Lines(test::ReadFile(log));
        ASSERT_EQ(logged.size(), 6u) << test::ReadFile(log);
        EXPECT_EQ(logged[0], "an earlier run");
        const std::regex stamped(
            "([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{2}:[0-9]{2}) (.*)");
        const std::string run_line =
            "production run: " + program + ", " + std::to_string(file_bytes.size()) +
            " bytes, SHA-256 " + cli::Sha256::Hex(file_bytes) +
            ", port lpt1, options --simulate --speed 10000 --verify --run --sim-flash " + flash;
        for (std::size_t i = 1; i < logged.size(); ++i) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(logged[i], m, stamped)) << logged[i];
            EXPECT_EQ(m[2], i == 1 ? run_line : i < 5 ? boards[i - 2] : summary);
        }

        // The last board holds the program as first read.
        EXPECT_EQ(test::ReadFile(flash).substr(0, 4), "\x11\x22\x33\x44");

        // The events: a board event each, and the run's result.
        std::vector<json> board_events;
        json result;
        for (const std::string& line : Lines(test::ReadFile(events))) {
            const json e = json::parse(line);
            if (e["event"] == "board")
                board_events.push_back(e);
            if (e["event"] == "result")
                result = e;
        }
        ASSERT_EQ(board_events.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(board_events[i]["board"], i + 1);
            EXPECT_EQ(board_events[i]["chip_id"], kChip);
            EXPECT_EQ(board_events[i]["ok"], c.results[i] == "passed");
            EXPECT_TRUE(board_events[i]["seconds"].is_number());
        }
        // The failed board's flash is erased and written in part: the line says so.
        EXPECT_EQ(board_events[1]["text"],
                  c.exit_code == 0 ? std::string() : test::PartlyChanged("下载失败！"));
        EXPECT_EQ(result["command"], "download");
        EXPECT_EQ(result["exit_code"], c.exit_code);
        EXPECT_EQ(result["signal"], "SIGINT");
        EXPECT_EQ(result["boards"], 3);
        EXPECT_EQ(result["passed"], 3 - failed);
        EXPECT_EQ(result["failed"], failed);
        // The last board passed, but the run failed: its texts follow its outcome.
        EXPECT_EQ(result["outcome"], c.exit_code == 0 ? "success" : "failed");
        if (c.exit_code == 0) {
            EXPECT_TRUE(result["reason"].is_null()) << result;
            EXPECT_EQ(result["status_line"], "程序运行成功！");
        } else {
            EXPECT_EQ(result["reason"], "refused_packet") << result;
            EXPECT_EQ(result["line"], 1) << result;
            EXPECT_EQ(result["status_line"], test::PartlyChanged("下载失败！"));
            EXPECT_EQ(board_events[1]["reason"], "refused_packet");
            EXPECT_EQ(board_events[1]["line"], 1);
        }
    }
}

// A board that stays in place is not done again: the loop waits for it to go.
TEST_F(ProductionLoopTest, ABoardThatStaysIsDoneOnce) {
    ChildProcess child(
        {PELICORO_CLI_PATH, "--simulate", "--speed", "10000", "download", program, "--repeat"},
        dir.Path("out.txt"));
    ASSERT_TRUE(child.WaitForOutput("board 1,", 30s)) << child.Output();
    std::this_thread::sleep_for(1500ms);
    child.Signal(SIGINT);
    ASSERT_TRUE(child.Wait(30s)) << child.Output();
    EXPECT_EQ(child.ExitCode(), 0) << child.Output();
    EXPECT_EQ(Count(child.Output(), "board "), 1) << child.Output();
    EXPECT_EQ(Count(child.Output(), "[status] Check chip ID"), 1) << child.Output();
    EXPECT_NE(child.Output().find("production run ended by SIGINT: 1 boards, 1 passed, 0 failed"),
              std::string::npos)
        << child.Output();
}

TEST_F(ProductionLoopTest, ARunThatCannotStartEndsAtOnce) {
    struct Case {
        std::string args;
        int code;
        std::string text;
    };
    const Case cases[] = {
        // A log that cannot be written: before the chip is touched.
        {"download '" + program + "' --repeat --log '" + dir.Path("no/such/dir.log") + "'", 1,
         "log file " + dir.Path("no/such/dir.log") + ": No such file or directory"},
        {"download '" + dir.Path("missing.hex") + "' --repeat", 1, "文件不存在。"},
        {"download '" + program + "' --log '" + log + "'", 2, "--log requires --repeat"},
        {"download '" + program + "' --repeat --log ''", 2, "--log: needs a file name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const test::CommandResult r = test::RunCommand(
            std::string("'") + PELICORO_CLI_PATH + "' --simulate " + c.args, dir.Path("out.txt"));
        EXPECT_EQ(r.code, c.code) << r.output;
        EXPECT_NE(r.output.find(c.text), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("[status] Check chip ID"), std::string::npos) << r.output;
    }
    EXPECT_EQ(test::ReadFile(log), "an earlier run\n");
}

TEST(ProductionLoopTimestampTest, LocalTimeWithItsOffset) {
    const std::string stamp = cli::ProductionLoop::Timestamp();
    EXPECT_TRUE(std::regex_match(
        stamp,
        std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{2}:[0-9]{2}")))
        << stamp;
}

#ifndef _WIN32
// The offset's sign and size in zones east and west of UTC, in summer and winter time, on a
// half hour, and across the turn of the year (the local day is then in another year).
TEST(ProductionLoopTimestampTest, TheOffsetInZonesThatAreNotUtc) {
    struct Case {
        const char* zone;
        std::time_t at;  // seconds since 1970, UTC
        const char* stamp;
    };
    const Case cases[] = {
        {"Asia/Shanghai", 1719835200, "2024-07-01T20:00:00+08:00"},  // 12:00 UTC
        {"Asia/Shanghai", 1735675200, "2025-01-01T04:00:00+08:00"},  // 2024-12-31 20:00 UTC
        {"America/New_York", 1719835200, "2024-07-01T08:00:00-04:00"},
        {"America/New_York", 1735693200, "2024-12-31T20:00:00-05:00"},  // 2025-01-01 01:00 UTC
        {"Asia/Kolkata", 1719835200, "2024-07-01T17:30:00+05:30"},
        {"UTC", 1719835200, "2024-07-01T12:00:00+00:00"},
    };
    const char* before = std::getenv("TZ");
    const std::optional<std::string> saved =
        before ? std::optional<std::string>(before) : std::nullopt;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.at));
        setenv("TZ", c.zone, 1);
        tzset();
        EXPECT_EQ(cli::ProductionLoop::Timestamp(c.at), c.stamp);
    }
    if (saved)
        setenv("TZ", saved->c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}
#endif

// With RESET and BM named, nobody resets the boards: two boards swapped in turn, each
// starting out running its program, are each found by the entry sequence and done once.
TEST_F(ProductionLoopTest, TwoBoardsOnTheirResetLinesThenCtrlC) {
    const std::string events = dir.Path("events.txt");
    const int err = open(dir.Path("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(err, 0);
    ChildProcess child(
        {PELICORO_CLI_PATH, "--simulate", "--json", "--speed", "10000", "--reset-pin", "D0",
         "--bm-pin", "D1", "download", program, "--verify", "--run", "--repeat", "--log", log},
        events, {"PELICORO_SIM_FAULTS=swap_board_ms=1500"}, err);
    close(err);
    const auto output = [this] { return test::ReadFile(dir.Path("stderr.txt")); };
    for (int i = 0; i < 6000 && Count(output(), "board 2,") == 0 && !child.Exited(); ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(Count(output(), "board 2,"), 1) << output();
    child.Signal(SIGINT);
    ASSERT_TRUE(child.Wait(30s)) << output();
    const std::string out = output();
    EXPECT_EQ(child.ExitCode(), 0) << out;
    EXPECT_EQ(Count(out, "board 1, " + kChip + ", passed"), 1) << out;
    EXPECT_EQ(Count(out, "board 2, " + kChip + ", passed"), 1) << out;
    EXPECT_EQ(Count(out, "board 3,"), 0) << out;
    EXPECT_EQ(Count(out, "[status] Check chip ID"), 2) << out;
    EXPECT_EQ(Lines(out).back(), "production run ended by SIGINT: 2 boards, 2 passed, 0 failed")
        << out;
    // The run's line names the lines, so the log says how the boards were reset.
    EXPECT_NE(test::ReadFile(log).find("--run --reset-pin D0 --bm-pin D1"), std::string::npos)
        << test::ReadFile(log);
}

// The loop in this process, on the simulated PC and virtual time: each poll's time, each
// board's count. The run ends with SIGINT at end_s, or when stop_when says so.
class ProductionLoopRig {
public:
    explicit ProductionLoopRig(sim::SimOptions options = {}, bool verify = true)
        : pc(clock, std::move(options)),
          link(pc, clock),
          out(std::tmpfile()),
          console(out, false, true) {
        console.speed = 10000;
        console.auto_verify = verify ? 1 : 0;
        console.stop_requested = [this] { return Signal() != 0; };
        const std::string program =
            dir.WriteLines("p.hex", {DataRecord(0x0000, {0x11, 0x22, 0x33, 0x44}), EndRecord()});
        HexScanner scanner(console);
        lines = scanner.ScanHexFile(program);
        session.emplace(link, console, std::move(scanner));
        session->Start();
    }
    ~ProductionLoopRig() { std::fclose(out); }

    // The loop's exit code.
    int Run() {
        cli::ProductionLoop::Options options;
        options.quiet = true;
        options.stop_signal = [this] { return Signal(); };
        loop.emplace(*session, clock, console, options);
        return loop->Run(lines);
    }
    std::string Output() const {
        std::fflush(out);
        std::rewind(out);
        std::string text;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;)
            text.append(buffer, n);
        return text;
    }
    // Identification requests the chip received from time from_us on.
    std::vector<std::int64_t> PollTimes() const { return poll_us; }

    TempDir dir;
    VirtualClock clock;
    sim::SimulatedPc pc;
    ParallelPortLink link;
    std::FILE* out;
    cli::CliConsole console;
    std::optional<Session> session;
    std::optional<cli::ProductionLoop> loop;
    std::int32_t lines = 0;
    double end_s = 20;
    std::function<bool()> stop_when;
    // Called at every stop check once the first board is done, until it returns true.
    std::function<bool()> after_first_board;
    std::vector<std::int64_t> poll_us;  // when each identification request went out

private:
    int Signal() {
        // Each identification request on the wire, by the time the loop next looks.
        const auto& transactions = pc.Transactions();
        for (; seen_ < transactions.size(); ++seen_) {
            const sim::SimTransaction& t = transactions[seen_];
            if (!t.read && t.bytes.size() == 1 && t.bytes[0] == 0x08)
                poll_us.push_back(clock.NowUs());
        }
        if (after_first_board && loop && loop->Boards() >= 1 && after_first_board())
            after_first_board = nullptr;
        // A loop that spins without sleeping moves virtual time hardly at all: the count
        // of polls ends it too.
        const bool stop = clock.NowUs() >= static_cast<std::int64_t>(end_s * 1e6) ||
                          poll_us.size() > 2000 || (stop_when && stop_when());
        return stop ? SIGINT : 0;
    }
    std::size_t seen_ = 0;
};

// One lost poll while the board stays (a bit of it flipped on the wire, or a byte without
// its acknowledge) is no removal: the board is done once. The fault goes at each position
// of the first poll after the board.
TEST(ProductionLoopRigTest, OneLostPollWhileTheBoardStaysIsNoNewBoard) {
    struct Fault {
        const char* name;
        std::uint64_t sim::SimFaults::*field;
        std::uint64_t (*counter)(const sim::SimulatedPc&);
        std::uint64_t positions;
    };
    const Fault faults[] = {
        {"flip_bit", &sim::SimFaults::flip_bit,
         [](const sim::SimulatedPc& pc) { return pc.BitsOnWire(); }, 60},
        {"nack_byte", &sim::SimFaults::nack_byte,
         [](const sim::SimulatedPc& pc) { return pc.BytesReceived(); }, 3},
    };
    int reached = 0;
    for (const Fault& fault : faults) {
        for (std::uint64_t k = 1; k <= fault.positions; ++k) {
            SCOPED_TRACE(std::string(fault.name) + " " + std::to_string(k));
            ProductionLoopRig rig;
            rig.end_s = 6;
            std::size_t armed_at = 0;
            rig.after_first_board = [&] {
                armed_at = rig.pc.Transactions().size();
                rig.pc.Faults().*fault.field = fault.counter(rig.pc) + k;
                return true;
            };
            EXPECT_EQ(rig.Run(), 0) << rig.Output();
            EXPECT_EQ(rig.loop->Boards(), 1) << rig.Output();
            EXPECT_EQ(rig.loop->Passed(), 1) << rig.Output();
            // No packet framed as a command (an erase, a write) after the board was done.
            const auto& transactions = rig.pc.Transactions();
            for (std::size_t i = armed_at; i < transactions.size(); ++i) {
                const std::vector<std::uint8_t>& bytes = transactions[i].bytes;
                EXPECT_FALSE(!transactions[i].read && bytes.size() > 3 && bytes[0] == 0x07 &&
                             bytes[1] == 0x0E)
                    << "a command packet went out again, transaction " << i;
            }
            const std::string out = rig.Output();
            EXPECT_NE(out.find("production run ended by SIGINT: 1 boards, 1 passed, 0 failed"),
                      std::string::npos)
                << out;
            reached += rig.pc.Faults().*fault.field <= fault.counter(rig.pc) ? 1 : 0;
        }
    }
    EXPECT_EQ(reached, 63) << "every fault was reached";
}

// The board really gone for a second is: the next one is done.
TEST(ProductionLoopRigTest, ABoardSilentForASecondIsGone) {
    sim::SimOptions options;
    options.faults.swap_board_ms = 1500;
    ProductionLoopRig rig(options);
    rig.end_s = 10;
    EXPECT_EQ(rig.Run(), 0) << rig.Output();
    EXPECT_GE(rig.loop->Boards(), 2) << rig.Output();
    EXPECT_EQ(rig.loop->Boards(), rig.loop->Passed()) << rig.Output();
    EXPECT_EQ(static_cast<std::uint64_t>(rig.loop->Boards()), rig.pc.BoardsSwapped() + 1);
}

// While it waits the loop asks four times a second, not more: a loop that did not sleep
// would poll the bus without a pause.
TEST(ProductionLoopRigTest, WaitingPollsFourTimesASecond) {
    ProductionLoopRig rig;
    rig.end_s = 11;
    EXPECT_EQ(rig.Run(), 0) << rig.Output();
    std::vector<std::int64_t> idle;
    for (std::int64_t at : rig.poll_us) {
        if (at >= 1'000'000 && at < 11'000'000)
            idle.push_back(at);
    }
    // 10 s: 40 polls, give or take the one at each edge.
    EXPECT_GE(idle.size(), 39u);
    EXPECT_LE(idle.size(), 41u);
    for (std::size_t i = 1; i < idle.size(); ++i)
        EXPECT_GE(idle[i] - idle[i - 1], cli::ProductionLoop::kPollMs * 1000) << i;
}

// A board the operator's signal stops is counted as stopped, not failed; the exit code says
// whether every finished board passed.
TEST(ProductionLoopRigTest, AStoppedBoardIsNeitherPassedNorFailed) {
    struct Case {
        const char* name;
        std::uint64_t stop_at_packets;  // the stop once the chip has had this many
        int boards;
        int passed;
        int exit_code;
        const char* summary;
    };
    const Case cases[] = {
        // The first board stopped before its verify: nothing finished.
        {"the only board", 2, 1, 0, 1, "1 boards, 0 passed, 0 failed, 1 stopped"},
        // One passed, the next stopped: every finished board passed.
        {"after a passed board", 5, 2, 1, 0, "2 boards, 1 passed, 0 failed, 1 stopped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimOptions options;
        options.faults.swap_board_ms = 1500;
        ProductionLoopRig rig(options);
        rig.stop_when = [&] { return rig.pc.FramedPackets() >= c.stop_at_packets; };
        EXPECT_EQ(rig.Run(), c.exit_code) << rig.Output();
        EXPECT_EQ(rig.loop->Boards(), c.boards);
        EXPECT_EQ(rig.loop->Passed(), c.passed);
        EXPECT_EQ(rig.loop->Failed(), 0);
        EXPECT_EQ(rig.loop->Stopped(), 1);
        const std::string out = rig.Output();
        EXPECT_NE(
            out.find("board " + std::to_string(c.boards) + ", ADuC7026    62kB    V2.3, stopped ("),
            std::string::npos)
            << out;
        EXPECT_NE(out.find(std::string("production run ended by SIGINT: ") + c.summary),
                  std::string::npos)
            << out;
    }
}

// With RESET and BM wired (data bits), no hand resets the boards: each poll is the entry
// sequence. A board left in place after its run answers each of them, so the loop waits
// until the line has taken it out, and two boards swapped in turn are each done once, the
// second only after the swap.
TEST(ProductionLoopPinsTest, TwoSwappedBoardsAreEachDoneOnce) {
    VirtualClock clock;
    PinRequest request;
    request.reset = *ParsePinSpec("D0").value;
    request.bm = *ParsePinSpec("D1").value;
    request.before = DefaultBefore(request.Pins());
    request.after = AfterMode::Run;
    sim::SimOptions options;
    options.faults.swap_board_ms = 1500;
    options.reset_wire = request.reset;
    options.bm_wire = request.bm;
    sim::SimulatedPc pc(clock, options);
    std::unique_ptr<OpenedPort> port = OpenParallelPortOn(
        pc, "lpt1", clock, [](BitBangI2C&, const Clock&) { return BusCosts{}; }, request);
    std::FILE* out = std::tmpfile();
    cli::CliConsole console(out, false, true);
    console.speed = 10000;
    console.auto_verify = 1;
    console.auto_run = 1;
    TempDir dir;
    const std::string program =
        dir.WriteLines("p.hex", {DataRecord(0x0000, {0x11, 0x22, 0x33, 0x44}), EndRecord()});
    HexScanner scanner(console);
    const std::int32_t lines = scanner.ScanHexFile(program);
    ASSERT_GT(lines, 0);
    Session session(port->GetLink(), console, std::move(scanner));
    ASSERT_EQ(StartPort(*port, console).kind, Link::StartResult::Kind::Ok);
    EXPECT_TRUE(pc.Running());  // no board starts in its loader
    DownloadMode mode(port->Pins(), request, clock);
    session.commands.SetDownloadMode(&mode);

    std::optional<cli::ProductionLoop> loop;
    std::vector<std::uint64_t> swapped_when_done;  // the boards put in by each board's end
    cli::ProductionLoop::Options loop_options;
    loop_options.quiet = true;
    loop_options.stop_signal = [&] {
        if (loop && static_cast<std::size_t>(loop->Boards()) > swapped_when_done.size())
            swapped_when_done.push_back(pc.BoardsSwapped());
        return (loop && loop->Boards() >= 2) || clock.NowUs() > 60'000'000 ? SIGINT : 0;
    };
    console.stop_requested = [&] { return loop_options.stop_signal() != 0; };
    loop.emplace(session, clock, console, loop_options);
    EXPECT_EQ(loop->Run(lines), 0);
    EXPECT_EQ(loop->Boards(), 2);
    EXPECT_EQ(loop->Passed(), 2);
    EXPECT_EQ(swapped_when_done, (std::vector<std::uint64_t>{0, 1}));
    // The run's end leaves the chip's pins released.
    EXPECT_EQ(pc.ResetPin(), PinLevel::Released);
    EXPECT_EQ(pc.BmPin(), PinLevel::Released);
    std::fclose(out);
}

}  // namespace
}  // namespace pelicoro
