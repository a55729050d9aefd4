// SPDX-License-Identifier: GPL-2.0-or-later
// The entry into download mode around the commands' identification, through a recording
// PinDriver: the sequences in their order among the chip's exchanges, the after choices, the
// pins left at their final levels however the job ends, the text of an identification that
// fails after a reset, and the production run's polls.

#include "operations/DownloadMode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "link/ParallelPortLink.h"
#include "operations/ProductionRun.h"
#include "operations/Session.h"
#include "sim/SimulatedPc.h"
#include "support/FakePortDriver.h"
#include "support/HexFiles.h"
#include "support/RecordingConsole.h"
#include "support/RecordingPins.h"

namespace pelicoro {
namespace {

using test::DataRecord;
using test::EndRecord;
using test::FakePortDriver;
using test::RecordingConsole;
using test::RecordingPins;
using Strings = std::vector<std::string>;

const char* const kNoAnswerAfterReset = "复位进入下载模式后芯片没有应答：请检查RESET和BM的接线";

// Puts each exchange with the chip into the pins' log, between their changes: "ID" for an
// identification, the command letter of a packet ("E", "W", "V", "R"), a run of the same
// letter once.
class LoggingTransport final : public ChipTransport {
public:
    LoggingTransport(ChipTransport& inner, RecordingPins& pins) : inner_(inner), pins_(pins) {}

    bool Exchange(std::uint8_t* buffer, std::uint8_t request_count, ExchangeKind kind,
                  std::uint8_t reply_count) override {
        std::string entry = "ID";
        if (kind.packet != ExchangeKind::Packet::Identification)
            entry = std::string(1, static_cast<char>(buffer[3]));
        if (pins_.timed)
            entry = "@" + std::to_string(inner_.BusClock().NowUs() / 1000) + " " + entry;
        if (pins_.log.empty() || pins_.log.back() != entry)
            pins_.log.push_back(entry);
        return inner_.Exchange(buffer, request_count, kind, reply_count);
    }
    void Pause(std::int32_t ms) override { inner_.Pause(ms); }
    Clock& BusClock() override { return inner_.BusClock(); }

private:
    ChipTransport& inner_;
    RecordingPins& pins_;
};

PinRequest Request(BeforeMode before, AfterMode after, const char* custom = nullptr) {
    PinRequest request;
    request.before.mode = before;
    if (custom != nullptr)
        request.before.custom = *ParseSequence(custom).value;
    request.after = after;
    return request;
}

// The commands on the simulated PC with recording pins for RESET and BM.
class DownloadModeTest : public ::testing::Test {
protected:
    void Start(PinSet set, const PinRequest& request, sim::SimOptions options = {}) {
        pc = std::make_unique<sim::SimulatedPc>(clock, std::move(options));
        driver = std::make_unique<FakePortDriver>(*pc);
        driver->keep_calls = false;
        link = std::make_unique<ParallelPortLink>(*driver, clock);
        pins = std::make_unique<RecordingPins>(clock, set);
        pins->timed = false;
        wire = std::make_unique<LoggingTransport>(link->Transport(), *pins);
        session = std::make_unique<Session>(*link, console, wire.get());
        ASSERT_EQ(session->Start().kind, Link::StartResult::Kind::Ok);
        mode = std::make_unique<DownloadMode>(pins.get(), request, clock);
        session->commands.SetDownloadMode(mode.get());
        console.file_path =
            dir.WriteLines("p.hex", {DataRecord(0x0000, {1, 2, 3, 4, 5, 6, 7, 8}), EndRecord()});
        console.auto_verify = 1;
    }

    // One job as a front end runs it: the download, the after choice when it succeeded, the
    // job's end ("|" in the log, then the guard's levels).
    CommandOutcome DownloadJobRun() {
        CommandOutcome outcome = CommandOutcome::Failed;
        {
            DownloadJob job(*mode);
            outcome = session->commands.DownloadCommand();
            if (outcome == CommandOutcome::Succeeded)
                outcome = session->commands.AfterJob();
            pins->log.push_back("|");
        }
        return outcome;
    }

    VirtualClock clock;
    RecordingConsole console;
    test::TempDir dir;
    std::unique_ptr<sim::SimulatedPc> pc;
    std::unique_ptr<FakePortDriver> driver;
    std::unique_ptr<ParallelPortLink> link;
    std::unique_ptr<RecordingPins> pins;
    std::unique_ptr<LoggingTransport> wire;
    std::unique_ptr<Session> session;
    std::unique_ptr<DownloadMode> mode;
};

constexpr PinSet kBoth{.reset = true, .bm = true};
constexpr PinSet kBmOnly{.reset = false, .bm = true};

struct OrderCase {
    const char* label;
    PinSet set;
    BeforeMode before;
    const char* custom;
    AfterMode after;
    int auto_run;  // the console's option (the command line sets it for --after run)
    Strings log;
};

const Strings kEntry = {"bm=0", "reset=0", "reset=1", "ID", "bm=1"};

Strings Join(std::initializer_list<Strings> parts) {
    Strings out;
    for (const Strings& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

const Strings kReleased = {"|", "leave bm=1", "bm=1", "leave reset=1", "reset=1"};

const OrderCase kOrderCases[] = {
    {"ResetThenNone", kBoth, BeforeMode::Reset, nullptr, AfterMode::None, 0,
     Join({kEntry, {"E", "W", "V"}, kReleased})},
    {"ResetThenRunByTheDownload", kBoth, BeforeMode::Reset, nullptr, AfterMode::Run, 1,
     Join({kEntry, {"E", "W", "V", "R"}, kReleased})},
    {"ResetThenRunAfterTheJob", kBoth, BeforeMode::Reset, nullptr, AfterMode::Run, 0,
     Join({kEntry, {"E", "W", "V", "R"}, kReleased})},
    {"ResetThenReset", kBoth, BeforeMode::Reset, nullptr, AfterMode::Reset, 0,
     Join({kEntry, {"E", "W", "V", "bm=1", "reset=0", "reset=1"}, kReleased})},
    {"ResetThenHold", kBoth, BeforeMode::Reset, nullptr, AfterMode::Hold, 0,
     Join({kEntry,
           {"E", "W", "V", "bm=1", "reset=0", "|", "leave bm=1", "bm=1", "leave reset=0",
            "reset=0"}})},
    {"Written", kBoth, BeforeMode::Custom, "reset=0,bm=0,5ms,reset=1,20ms", AfterMode::None, 0,
     Join({{"reset=0", "bm=0", "reset=1", "ID", "bm=1", "E", "W", "V"}, kReleased})},
    {"ManualWithBmOnly",
     kBmOnly,
     BeforeMode::Manual,
     nullptr,
     AfterMode::None,
     0,
     {"bm=0", "ID", "bm=1", "E", "W", "V", "|", "leave bm=1", "bm=1"}},
};

class DownloadModeOrderTest : public DownloadModeTest,
                              public ::testing::WithParamInterface<OrderCase> {};

TEST_P(DownloadModeOrderTest, TheSequencesComeInTheirPlacesAroundTheJob) {
    const OrderCase& c = GetParam();
    Start(c.set, Request(c.before, c.after, c.custom));
    console.auto_run = c.auto_run;
    EXPECT_EQ(DownloadJobRun(), CommandOutcome::Succeeded) << console.status_line;
    EXPECT_EQ(pins->log, c.log);
    EXPECT_EQ(pc->Running(), c.after == AfterMode::Run);
}

INSTANTIATE_TEST_SUITE_P(Choices, DownloadModeOrderTest, ::testing::ValuesIn(kOrderCases),
                         [](const auto& info) { return std::string(info.param.label); });

// The loader is given its start-up time after RESET is released, before it is asked.
TEST_F(DownloadModeTest, TheKernelIsAskedOnlyAfterItsStartTime) {
    Start(kBoth, Request(BeforeMode::Reset, AfterMode::None));
    pins->timed = true;
    ASSERT_EQ(session->commands.ReadIdCommand(), CommandOutcome::Succeeded);
    const Strings& log = pins->log;
    ASSERT_GE(log.size(), 4u);
    const auto at = [](const std::string& entry) { return std::stol(entry.substr(1)); };
    EXPECT_EQ(log[2].substr(log[2].find(' ') + 1), "reset=1");
    EXPECT_EQ(log[3].substr(log[3].find(' ') + 1), "ID");
    EXPECT_GE(at(log[3]) - at(log[2]), kLoaderStartMs);
    EXPECT_GE(at(log[2]) - at(log[1]), kResetPulseMs);
}

// However the job ends, the pins end released and the after steps are not played.
struct EndingCase {
    const char* label;
    CommandOutcome outcome;
    const char* reason;
    Strings before_end;  // the log up to the job's end
};

// A case is named by its label in the test's name and in what gtest prints of it.
void PrintTo(const EndingCase& c, std::ostream* out) {
    *out << c.label;
}

const EndingCase kEndingCases[] = {
    {"NoChip", CommandOutcome::Failed, "no_chip", {"bm=0", "reset=0", "reset=1", "ID"}},
    {"Stopped", CommandOutcome::Stopped, "stopped", kEntry},
    {"RefusedErase", CommandOutcome::Failed, "erase_refused", Join({kEntry, {"E"}})},
    {"PortFailed", CommandOutcome::TransportFailed, "port_failure", Join({kEntry, {"E"}})},
};

class DownloadModeEndingTest : public DownloadModeTest,
                               public ::testing::WithParamInterface<EndingCase> {};

TEST_P(DownloadModeEndingTest, EveryEndingLeavesThePinsReleased) {
    const EndingCase& c = GetParam();
    Start(kBoth, Request(BeforeMode::Reset, AfterMode::Reset));
    const std::string label = c.label;
    if (label == "NoChip")
        pc->Faults().no_chip = true;
    if (label == "RefusedErase")
        pc->Faults().refuse_packet = 1;
    if (label == "Stopped")
        console.stop_when = [this] { return console.status == "Erase page"; };
    if (label == "PortFailed") {
        console.stop_when = [this] {
            if (console.status == "Erase page" && driver->fail_access == 0)
                driver->fail_access = driver->Accesses() + 20;
            return false;
        };
    }
    EXPECT_EQ(DownloadJobRun(), c.outcome);
    EXPECT_EQ(session->commands.LastFailure().reason, c.reason);
    Strings expected = c.before_end;
    expected.insert(expected.end(), kReleased.begin(), kReleased.end());
    EXPECT_EQ(pins->log, expected);
}

INSTANTIATE_TEST_SUITE_P(Endings, DownloadModeEndingTest, ::testing::ValuesIn(kEndingCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(DownloadModeTest, AnExceptionThroughTheJobLeavesThePinsReleased) {
    Start(kBoth, Request(BeforeMode::Reset, AfterMode::Hold));
    EXPECT_THROW(
        {
            DownloadJob job(*mode);
            ASSERT_EQ(session->commands.ReadIdCommand(), CommandOutcome::Succeeded);
            ASSERT_TRUE(pins->Set(ChipPin::Bm, PinLevel::Asserted).ok);
            throw std::runtime_error("out");
        },
        std::runtime_error);
    EXPECT_EQ(pins->log,
              Join({kEntry, {"bm=0", "leave bm=1", "bm=1", "leave reset=0", "reset=0"}}));
}

// A pin that cannot be set: the chip is not asked, and the reason is told.
TEST_F(DownloadModeTest, APinThatCannotBeSetFailsTheCommandBeforeTheChipIsAsked) {
    Start(kBoth, Request(BeforeMode::Reset, AfterMode::None));
    pins->refuse = "reset=0";
    EXPECT_EQ(DownloadJobRun(), CommandOutcome::Failed);
    EXPECT_EQ(session->commands.LastFailure().reason, "pin_failure");
    EXPECT_EQ(pins->log, Join({{"bm=0", "reset=0"}, kReleased}));
    EXPECT_TRUE(pc->Transactions().empty());
    ASSERT_EQ(console.MessageEvents().size(), 1u);
    EXPECT_EQ(console.MessageEvents()[0].title, "引脚错误");
    EXPECT_EQ(console.MessageEvents()[0].text, "refused reset=0");
    EXPECT_EQ(session->chip.ChipOK, 0);
}

struct TextCase {
    const char* label;
    bool pins;
    PinSet set;
    BeforeMode before;
    const char* read_id;   // the status line of Read ID
    const char* download;  // the start of the download's message
};

const TextCase kTextCases[] = {
    {"AfterAReset", true, kBoth, BeforeMode::Reset, kNoAnswerAfterReset, kNoAnswerAfterReset},
    {"AfterAWrittenReset", true, kBoth, BeforeMode::Custom, kNoAnswerAfterReset,
     kNoAnswerAfterReset},
    {"ManualWithBm", true, kBmOnly, BeforeMode::Manual,
     "读取芯片ID错误。请按开发板上的复位键后再试。", "校验芯片ID错误。请检查电路是否正确连接"},
    {"NoPins", false, kBoth, BeforeMode::Manual, "读取芯片ID错误。请按开发板上的复位键后再试。",
     "校验芯片ID错误。请检查电路是否正确连接"},
};

class DownloadModeTextTest : public DownloadModeTest,
                             public ::testing::WithParamInterface<TextCase> {};

TEST_P(DownloadModeTextTest, ANoAnswerAfterAResetPointsAtTheWiring) {
    const TextCase& c = GetParam();
    sim::SimOptions options;
    options.faults.no_chip = true;
    Start(c.set, Request(c.before, AfterMode::None, "bm=0,reset=0,1ms,reset=1,5ms"), options);
    if (!c.pins)
        session->commands.SetDownloadMode(nullptr);
    EXPECT_EQ(session->commands.ReadIdCommand(), CommandOutcome::Failed);
    EXPECT_EQ(console.status_line, c.read_id);
    EXPECT_EQ(session->commands.DownloadCommand(), CommandOutcome::Failed);
    ASSERT_EQ(console.MessageEvents().size(), 1u);
    EXPECT_EQ(console.MessageEvents()[0].text.rfind(c.download, 0), 0u)
        << console.MessageEvents()[0].text;
    EXPECT_EQ(session->commands.LastFailure().reason, "no_chip");
    if (!c.pins)
        EXPECT_EQ(pins->log, Strings{"ID"});  // the exchanges alone
}

INSTANTIATE_TEST_SUITE_P(Texts, DownloadModeTextTest, ::testing::ValuesIn(kTextCases),
                         [](const auto& info) { return std::string(info.param.label); });

// A production front that stops once it has seen boards boards, and notes which physical
// board (the simulator's swap count) each was.
class CountingFront final : public ProductionFront {
public:
    CountingFront(const sim::SimulatedPc& pc, const Clock& clock, std::size_t boards)
        : pc_(pc), clock_(clock), boards_(boards) {}
    bool StopRequested() override { return done.size() >= boards_; }
    void Waiting(int) override {}
    void BoardGone(int) override { gone_after_ms.push_back((clock_.NowUs() - done_at_us_) / 1000); }
    void BoardStarting() override { swapped_at.push_back(pc_.BoardsSwapped()); }
    void BoardDone(const BoardResult& result) override {
        done.push_back(result);
        done_at_us_ = clock_.NowUs();
    }
    std::string FailureText() override { return "failed"; }
    std::string StopText() override { return "stopped"; }
    void PortFailed(const TransportFailure& failure) override {
        port_failures.push_back(failure.Message());
    }

    std::vector<BoardResult> done;
    std::vector<std::uint64_t> swapped_at;
    std::vector<std::int64_t> gone_after_ms;  // from the board's end to its counting as gone
    std::vector<std::string> port_failures;

private:
    const sim::SimulatedPc& pc_;
    const Clock& clock_;
    std::size_t boards_;
    std::int64_t done_at_us_ = 0;
};

// With a reset line the polls reset the board: one left in place after its run answers each
// of them, so the run waits until it is taken out, and each board is done once.
TEST_F(DownloadModeTest, AProductionRunDoesEachBoardOnceThoughItAnswersEveryEntry) {
    sim::SimOptions options;
    options.faults.swap_board_ms = 3000;
    Start(kBoth, Request(BeforeMode::Reset, AfterMode::Run), options);
    console.auto_run = 1;
    // The board's wiring: RESET released with BM low enters its loader.
    pins->on_set = [this](ChipPin pin, PinLevel level) {
        if (pin == ChipPin::Reset && level == PinLevel::Released && pins->bm == PinLevel::Asserted)
            pc->ResetChip();
    };
    const std::int32_t lines = session->scanner.ScanHexFile(console.file_path);
    ASSERT_GT(lines, 0);
    CountingFront front(*pc, clock, 2);
    ProductionRun run(*session, clock, front, 10000, 50);
    EXPECT_EQ(run.Run(lines), ProductionRun::End::Stopped);
    ASSERT_EQ(front.done.size(), 2u);
    EXPECT_EQ(run.Passed(), 2);
    EXPECT_EQ(front.swapped_at, (std::vector<std::uint64_t>{0, 1}));
    // Board 1, running its program, still answered every entry: it counted as gone only
    // once the line had taken it out (swap_board_ms after its last packet) and it had been
    // silent for the gone time. Polls of the identification alone would have found it
    // silent a second after its run.
    ASSERT_EQ(front.gone_after_ms.size(), 1u);
    EXPECT_GE(front.gone_after_ms[0], 3000 + GoneWatch::kGoneAfterMs);
    EXPECT_TRUE(front.port_failures.empty());
    // Ended released.
    ASSERT_GE(pins->log.size(), 2u);
    EXPECT_EQ(pins->log[pins->log.size() - 2], "leave reset=1");
    EXPECT_EQ(pins->log.back(), "reset=1");
}

// A pin the polls cannot set ends the run as a failure of the way to the chip.
TEST_F(DownloadModeTest, APinThatCannotBeSetWhileWaitingEndsTheRun) {
    Start(kBoth, Request(BeforeMode::Reset, AfterMode::None));
    pins->refuse = "bm=0";
    const std::int32_t lines = session->scanner.ScanHexFile(console.file_path);
    CountingFront front(*pc, clock, 1);
    ProductionRun run(*session, clock, front, 10000, 50);
    EXPECT_EQ(run.Run(lines), ProductionRun::End::PortFailed);
    EXPECT_EQ(front.port_failures, Strings{"refused bm=0"});
    EXPECT_TRUE(front.done.empty());
}

}  // namespace
}  // namespace pelicoro
