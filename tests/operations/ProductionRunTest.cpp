// SPDX-License-Identifier: GPL-2.0-or-later
// The production run's core: board after board on the simulated chip, on virtual time, a
// board left in place done once, a refused board counted as failed with its reason, and the
// two ways the run ends.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "link/ParallelPortLink.h"
#include "operations/ProductionRun.h"
#include "operations/Session.h"
#include "sim/SimulatedPc.h"
#include "support/FakePortDriver.h"
#include "support/HexFiles.h"
#include "support/RecordingConsole.h"

namespace pelicoro {
namespace {

using test::DataRecord;
using test::EndRecord;
using test::FakePortDriver;
using test::RecordingConsole;
using test::TempDir;

// A front whose hand at the board is a script: asked StopRequested before each poll and
// exchange, it counts and acts.
class ScriptedFront final : public ProductionFront {
public:
    std::function<bool(ScriptedFront&)> act;  // true: stop
    std::vector<BoardResult> boards;
    std::vector<int> waits;
    std::vector<int> gone;  // BoardGone's boards
    int asked = 0;
    int starting = 0;
    std::string failure_text = "擦除失败！";
    std::vector<std::string> port_failures;

    bool StopRequested() override {
        ++asked;
        return act && act(*this);
    }
    void Waiting(int board) override { waits.push_back(board); }
    void BoardGone(int board) override { gone.push_back(board); }
    void BoardStarting() override { ++starting; }
    void BoardDone(const BoardResult& result) override { boards.push_back(result); }
    std::string FailureText() override { return failure_text; }
    std::string StopText() override { return "stopped"; }
    void PortFailed(const TransportFailure& failure) override {
        port_failures.push_back(failure.Message());
    }
};

class ProductionRunTest : public ::testing::Test {
protected:
    void Start(sim::SimOptions options = {}) {
        pc = std::make_unique<sim::SimulatedPc>(clock, std::move(options));
        port = std::make_unique<FakePortDriver>(*pc);
        port->keep_calls = false;
        link = std::make_unique<ParallelPortLink>(*port, clock);
        session = std::make_unique<Session>(*link, console);
        ASSERT_EQ(session->Start().kind, Link::StartResult::Kind::Ok);
        console.file_path =
            dir.WriteLines("p.hex", {DataRecord(0x0000, {1, 2, 3, 4, 5, 6, 7, 8}), EndRecord()});
        lines = session->scanner.ScanHexFile(console.file_path);
        ASSERT_GT(lines, 0);
    }

    VirtualClock clock;
    RecordingConsole console;
    std::unique_ptr<sim::SimulatedPc> pc;
    std::unique_ptr<FakePortDriver> port;  // over pc; fails the writes a test asks it to
    std::unique_ptr<ParallelPortLink> link;
    std::unique_ptr<Session> session;
    TempDir dir;
    std::int32_t lines = 0;
};

// Each board runs its program after its download, so it falls silent; a reset puts the
// next one in download mode. Board 2's erase is refused.
TEST_F(ProductionRunTest, BoardAfterBoardWithAFailedOne) {
    console.auto_run = 1;
    Start();
    ScriptedFront front;
    // The hand takes the last board out (the failed one still answers until then), and a
    // few polls after the run saw it gone puts the next one in.
    int since = -1;
    front.act = [this, &since](ScriptedFront& f) {
        const std::size_t done = f.boards.size();
        if (done == 3)
            return true;
        if (f.waits.size() != done + 1 || done == 0)
            return false;
        if (done == 2)
            pc->Faults().no_chip = true;  // the failed board, which still answers, goes
        if (f.gone.size() != done)
            return false;
        if (since < 0) {
            since = f.asked;
            return false;
        }
        if (f.asked - since < 3)
            return false;
        since = -1;
        if (done == 1)
            pc->Faults().refuse_packet = pc->FramedPackets() + 1;
        pc->Faults().no_chip = false;
        pc->ResetChip();  // the next board, in download mode
        return false;
    };
    ProductionRun run(*session, clock, front, 10000, 50);
    EXPECT_EQ(run.Run(lines), ProductionRun::End::Stopped);
    ASSERT_EQ(front.boards.size(), 3u);
    EXPECT_EQ(run.Boards(), 3);
    EXPECT_EQ(run.Passed(), 2);
    EXPECT_EQ(run.Failed(), 1);
    EXPECT_EQ(front.starting, 3);
    EXPECT_EQ(front.waits, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(front.gone, (std::vector<int>{2, 3}));
    EXPECT_EQ(front.boards[0].result, BoardResult::Result::Passed);
    EXPECT_EQ(front.boards[1].result, BoardResult::Result::Failed);
    EXPECT_EQ(front.boards[1].text, "擦除失败！");
    // The commands' reason goes with a failed board, none with a passed one.
    EXPECT_EQ(front.boards[1].failure.reason, "erase_refused");
    EXPECT_TRUE(front.boards[0].failure.reason.empty());
    EXPECT_TRUE(front.boards[2].failure.reason.empty());
    EXPECT_EQ(front.boards[2].result, BoardResult::Result::Passed);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(front.boards[std::size_t(i)].board, i + 1);
        EXPECT_EQ(front.boards[std::size_t(i)].chip_id.rfind("ADuC7026", 0), 0u);
        EXPECT_GT(front.boards[std::size_t(i)].seconds, 0);
    }
}

// One identification lost on the wire while the board stays (a byte without its
// acknowledge) is no removal: the board is not done again, and never counts as gone.
TEST_F(ProductionRunTest, OneLostPollWhileTheBoardStaysIsNoRemoval) {
    Start();
    ScriptedFront front;
    bool armed = false;
    front.act = [this, &armed](ScriptedFront& f) {
        if (!armed && f.boards.size() == 1) {
            pc->Faults().nack_byte = pc->BytesReceived() + 1;
            armed = true;
        }
        return f.asked > 200;
    };
    ProductionRun run(*session, clock, front, 10000, 50);
    EXPECT_EQ(run.Run(lines), ProductionRun::End::Stopped);
    EXPECT_TRUE(armed);
    EXPECT_LE(pc->Faults().nack_byte, pc->BytesReceived()) << "the lost poll never happened";
    EXPECT_EQ(run.Boards(), 1);
    EXPECT_TRUE(front.gone.empty());
}

// A board left in place after its download (its program not started) answers all along:
// it is not done twice, however long the run waits.
TEST_F(ProductionRunTest, ABoardLeftInPlaceIsDoneOnce) {
    Start();
    ScriptedFront front;
    front.act = [](ScriptedFront& f) { return f.asked > 200; };
    ProductionRun run(*session, clock, front, 10000, 50);
    EXPECT_EQ(run.Run(lines), ProductionRun::End::Stopped);
    EXPECT_EQ(run.Boards(), 1);
    EXPECT_EQ(run.Passed(), 1);
    EXPECT_EQ(front.waits, (std::vector<int>{1, 2}));
}

// A stop in the middle of a board's job ends the run; that board, not finished, counts as
// stopped, neither passed nor failed, with what the stop left in the flash.
TEST_F(ProductionRunTest, AStopDuringABoardCountsItAsStopped) {
    console.auto_verify = 1;
    Start();
    ScriptedFront front;
    // One stop for both, as in the window: the polls ask the front, the job the console.
    const auto stop = [this] { return pc->FramedPackets() >= 2; };  // before the verify
    front.act = [stop](ScriptedFront&) { return stop(); };
    console.stop_when = stop;
    ProductionRun run(*session, clock, front, 10000, 50);
    EXPECT_EQ(run.Run(lines), ProductionRun::End::Stopped);
    ASSERT_EQ(front.boards.size(), 1u);
    EXPECT_EQ(front.boards[0].result, BoardResult::Result::Stopped);
    EXPECT_EQ(front.boards[0].text, "stopped");
    EXPECT_EQ(front.boards[0].failure.reason, "stopped");
    EXPECT_EQ(run.Boards(), 1);
    EXPECT_EQ(run.Passed(), 0);
    EXPECT_EQ(run.Failed(), 0);
    EXPECT_EQ(run.Stopped(), 1);
    EXPECT_EQ(front.waits, (std::vector<int>{1}));
}

// Nothing in place: the run waits, polling, and a stop ends it with no board.
TEST_F(ProductionRunTest, StopWhileWaitingForTheFirstBoard) {
    sim::SimOptions options;
    options.faults.no_chip = true;
    Start(options);
    ScriptedFront front;
    front.act = [](ScriptedFront& f) { return f.asked > 20; };
    const std::int64_t start = clock.NowUs();
    ProductionRun run(*session, clock, front, 10000, 50);
    EXPECT_EQ(run.Run(lines), ProductionRun::End::Stopped);
    EXPECT_EQ(run.Boards(), 0);
    EXPECT_TRUE(front.boards.empty());
    EXPECT_GE(clock.NowUs() - start, 5 * 50'000);  // it slept between the polls
}

// The port fails while the run waits: the front hears of it and the run ends.
TEST_F(ProductionRunTest, APortFailureWhileWaitingEndsTheRun) {
    Start();
    ScriptedFront front;
    front.act = [this](ScriptedFront& f) {
        if (f.boards.size() == 1)
            port->fail_all_writes = true;
        return f.asked > 500;
    };
    ProductionRun run(*session, clock, front, 10000, 50);
    EXPECT_EQ(run.Run(lines), ProductionRun::End::PortFailed);
    EXPECT_EQ(run.Boards(), 1);
    EXPECT_EQ(front.port_failures.size(), 1u);
}

}  // namespace
}  // namespace pelicoro
