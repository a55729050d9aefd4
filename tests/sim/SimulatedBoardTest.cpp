// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/SimulatedBoard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/ChipWire.h"
#include "sim/DownloadKernel.h"
#include "sim/SimRig.h"
#include "support/HexFiles.h"
#include "support/ProgramRun.h"

namespace pelicoro::test {
namespace {

using sim::kUserFlashSize;
using Bytes = std::vector<std::uint8_t>;

// The board behind a front that reaches its parts as a wire front does and records what the
// board asks of it.
class BareFront final : public sim::SimulatedBoard {
public:
    explicit BareFront(Clock& clock, sim::SimOptions options = {})
        : SimulatedBoard(clock, std::move(options)) {}

    using SimulatedBoard::FollowBoardSwap;
    using SimulatedBoard::Kernel;
    using SimulatedBoard::Wire;

    bool CloseTrace(std::string* reason) override {
        ++trace_closes;
        if (trace_error.empty())
            return true;
        if (reason != nullptr)
            *reason = trace_error;
        return false;
    }

    // One request straight into the kernel and the first byte of its reply; -1 when the
    // kernel does not take the read (busy).
    int Exchange(const Bytes& request) {
        sim::DownloadKernel& kernel = Kernel();
        if (!kernel.BeginTransaction(false))
            return -1;
        for (std::uint8_t b : request)
            kernel.ByteReceived(b);
        kernel.EndTransaction(true);
        if (!kernel.BeginTransaction(true))
            return -1;
        const std::uint8_t reply = kernel.NextByteToSend();
        kernel.EndTransaction(true);
        return reply;
    }

    int resets = 0;
    int trace_closes = 0;
    std::string trace_error;

private:
    void OnChipReset() override { ++resets; }
};

class HookGuard {
public:
    explicit HookGuard(const std::string& text) {
        EXPECT_TRUE(SetEnvironment("PELICORO_SIM_FAULTS", text));
    }
    ~HookGuard() { UnsetEnvironment("PELICORO_SIM_FAULTS"); }
};

// --- The fault hook, read by every board whatever its front --------------------------------

struct HookCase {
    const char* text;
    std::function<bool(const sim::SimFaults&)> took;
};

TEST(SimulatedBoardHook, EveryNameSetsItsFault) {
    const std::vector<HookCase> cases = {
        {"fail_port_access=3", [](const auto& f) { return f.fail_port_access == 3; }},
        {"nack_byte=4", [](const auto& f) { return f.nack_byte == 4; }},
        {"refuse_packet=5", [](const auto& f) { return f.refuse_packet == 5; }},
        {"flip_bit=18446744073709551615",
         [](const auto& f) { return f.flip_bit == 18446744073709551615u; }},
        {"drop_byte=12", [](const auto& f) { return f.drop_byte == 12; }},
        {"erase_ms_per_page=0", [](const auto& f) { return f.erase_ms_per_page == 0; }},
        {"stretch_us=2147483647", [](const auto& f) { return f.stretch_us == 2147483647; }},
        {"program_us_per_byte=25", [](const auto& f) { return f.program_us_per_byte == 25; }},
        {"hold_scl=7", [](const auto& f) { return f.hold_scl == 7; }},
        {"hold_scl_us=20000", [](const auto& f) { return f.hold_scl_us == 20000; }},
        {"swap_board_ms=250", [](const auto& f) { return f.swap_board_ms == 250; }},
        {"flash_disk_full=1", [](const auto& f) { return f.flash_disk_full; }},
        {"flash_disk_full=0", [](const auto& f) { return !f.flash_disk_full; }},
        {"scl_stuck_low=1", [](const auto& f) { return f.scl_stuck_low; }},
        {"sda_stuck_low=1", [](const auto& f) { return f.sda_stuck_low; }},
        {"lines_shorted=1", [](const auto& f) { return f.lines_shorted; }},
        {"lines_swapped=1", [](const auto& f) { return f.lines_swapped; }},
        {"no_pullups=1", [](const auto& f) { return f.no_pullups; }},
        {"unpowered=1,unpowered=0", [](const auto& f) { return !f.unpowered; }},
        {"unpowered=1", [](const auto& f) { return f.unpowered; }},
        {"wires_swapped=1", [](const auto& f) { return f.wires_swapped && !f.wires_inverted; }},
        {"wires_inverted=1", [](const auto& f) { return f.wires_inverted && !f.wires_swapped; }},
        // Several at once, the last of a name winning; a trailing comma ends the list.
        {"nack_byte=1,refuse_packet=2,nack_byte=9,",
         [](const auto& f) { return f.nack_byte == 9 && f.refuse_packet == 2; }},
    };
    VirtualClock clock;
    for (const HookCase& c : cases) {
        SCOPED_TRACE(c.text);
        HookGuard hook(c.text);
        sim::SimOptions options;
        options.faults.flash_disk_full = true;  // the hook's 0 turns it off again
        BareFront board(clock, options);
        EXPECT_TRUE(c.took(board.Faults()));
    }
}

TEST(SimulatedBoardHook, ItOverridesOnlyWhatItNamesAndRefusesWhatItCannotUse) {
    VirtualClock clock;
    {
        HookGuard hook("refuse_packet=2");
        sim::SimOptions options;
        options.faults.nack_byte = 6;
        options.faults.refuse_packet = 9;
        BareFront board(clock, options);
        EXPECT_EQ(board.Faults().nack_byte, 6u);
        EXPECT_EQ(board.Faults().refuse_packet, 2u);
        EXPECT_EQ(board.Faults().erase_ms_per_page, 20) << "the default stays";
    }
    for (const char* bad :
         {"", "nack_byte", "nack_byte=", "nack_byte=x", "nack_byte=3x", "nack_byte=-1",
          ",nack_byte=3", "no_chip=1", "driver_refuses=1", "reply=6", "flash_disk_full=2", "no_pullups=2",
          "stretch_us=2147483648", "program_us_per_byte=-1", "swap_board_ms=-5",
          "erase_ms_per_page=99999999999", "NACK_BYTE=1", "nack_byte =1"}) {
        SCOPED_TRACE(bad);
        HookGuard hook(bad);
        if (std::string(bad).empty()) {
            // Set but empty: nothing to apply.
            EXPECT_NO_THROW(BareFront{clock});
            continue;
        }
        try {
            BareFront board(clock);
            ADD_FAILURE() << "taken";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("PELICORO_SIM_FAULTS"), std::string::npos)
                << e.what();
        }
    }
    // Unset, the options stand.
    sim::SimOptions options;
    options.faults.hold_scl = 3;
    EXPECT_EQ(BareFront(clock, options).Faults().hold_scl, 3u);
}

// --- The flash image file and the end of a run -----------------------------------------------

TEST(SimulatedBoardRun, TheFlashFileIsLoadedAtTheStartAndSavedByFinish) {
    TempDir dir;
    VirtualClock clock;
    sim::SimOptions options;
    options.flash_file = dir.Path("flash.bin");
    {
        BareFront board(clock, options);
        EXPECT_TRUE(std::all_of(board.Flash().begin(), board.Flash().end(), [](std::uint8_t b) {
            return b == 0xFF;
        })) << "no file yet: an erased chip";
        EXPECT_EQ(board.Exchange(Frame('W', 0x10, {0x5A, 0xA5})), sim::DownloadKernel::kAck);
        EXPECT_EQ(board.Finish(), std::vector<std::string>{});
        EXPECT_EQ(board.trace_closes, 1);
        board.MutableFlash()[0x10] = 0x00;  // after the save: never written on destruction
    }
    const std::string bytes = ReadFile(options.flash_file);
    ASSERT_EQ(bytes.size(), kUserFlashSize);
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[0x10]), 0x5A);
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[0x11]), 0xA5);

    BareFront next(clock, options);
    EXPECT_EQ(next.Flash()[0x10], 0x5A);
    EXPECT_EQ(next.Exchange(Frame('V', 0x10, {RotateLeft3(0x5A), RotateLeft3(0xA5)})),
              sim::DownloadKernel::kAck);
    // One run at a time on one image.
    EXPECT_THROW(BareFront(clock, options), std::runtime_error);
}

TEST(SimulatedBoardRun, FinishSaysEveryProblemInTurnAndTheFileKeepsItsContent) {
    TempDir dir;
    VirtualClock clock;
    sim::SimOptions options;
    options.flash_file = dir.Write("flash.bin", std::string(kUserFlashSize, '\x11'));
    BareFront board(clock, options);
    board.MutableFlash()[0] = 0x22;
    board.Faults().flash_disk_full = true;
    board.trace_error = "the trace broke";
    const auto problems = board.Finish();
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_NE(problems[0].find(options.flash_file), std::string::npos) << problems[0];
    EXPECT_EQ(problems[1], "the trace broke");
    EXPECT_EQ(ReadFile(options.flash_file), std::string(kUserFlashSize, '\x11'));

    // The trace alone; then all well, the save goes through.
    board.Faults().flash_disk_full = false;
    EXPECT_EQ(board.Finish(), std::vector<std::string>{"the trace broke"});
    board.trace_error.clear();
    EXPECT_EQ(board.Finish(), std::vector<std::string>{});
    EXPECT_EQ(ReadFile(options.flash_file)[0], '\x22');

    // A board without a file or a trace has nothing to finish.
    sim::SimulatedBoard plain(clock, {});
    EXPECT_TRUE(plain.SaveFlash());
    EXPECT_TRUE(plain.CloseTrace());
    EXPECT_EQ(plain.Finish(), std::vector<std::string>{});
}

// --- The reset button --------------------------------------------------------------------

TEST(SimulatedBoardReset, TheKernelStartsAfreshAndTheFrontIsTold) {
    VirtualClock clock;
    BareFront board(clock);
    EXPECT_EQ(board.Exchange(Frame('W', 0, {0x42})), sim::DownloadKernel::kAck);
    EXPECT_EQ(board.Exchange(Frame('R', 0)), sim::DownloadKernel::kAck);
    EXPECT_TRUE(board.Running());
    EXPECT_EQ(board.Exchange({0x08}), -1) << "a running chip's kernel is silent";
    board.ResetChip();
    EXPECT_EQ(board.resets, 1);
    EXPECT_FALSE(board.Running());
    EXPECT_EQ(board.Exchange({0x08}), 'A');
    EXPECT_EQ(board.Flash()[0], 0x42) << "the flash keeps its contents";
    EXPECT_EQ(board.FramedPackets(), 2u) << "the chip's counts go on";
}

// --- Boards swapped on a production line ---------------------------------------------------

TEST(SimulatedBoardSwap, AnIdleBoardGoesAndABlankOneComes) {
    VirtualClock clock;
    {
        BareFront off(clock);
        clock.SleepMs(1000000);
        EXPECT_TRUE(off.FollowBoardSwap()) << "off: one board for ever";
        EXPECT_EQ(off.BoardsSwapped(), 0u);
    }
    sim::SimOptions options;
    options.faults.swap_board_ms = 100;
    options.faults.refuse_packet = 5;  // the second packet on the second board
    BareFront board(clock, options);
    // Packets keep the board however long the job takes.
    for (int i = 0; i < 3; ++i) {
        clock.SleepMs(99);
        EXPECT_EQ(board.Exchange(Frame('W', 0x20, {0x00})), sim::DownloadKernel::kAck);
        EXPECT_TRUE(board.FollowBoardSwap()) << i;
    }
    EXPECT_EQ(board.Exchange({0x08}), 'A');  // an identification keeps no board
    clock.SleepMs(99);
    EXPECT_TRUE(board.FollowBoardSwap());
    clock.SleepMs(1);
    EXPECT_FALSE(board.FollowBoardSwap()) << "taken away";
    clock.SleepMs(99);
    EXPECT_FALSE(board.FollowBoardSwap());
    EXPECT_EQ(board.BoardsSwapped(), 0u);
    clock.SleepMs(1);
    EXPECT_TRUE(board.FollowBoardSwap()) << "the next board";
    EXPECT_EQ(board.BoardsSwapped(), 1u);
    EXPECT_EQ(board.Flash()[0x20], 0xFF) << "blank";
    EXPECT_EQ(board.resets, 0) << "a new board is no press of the button";
    // The chip's counts go on across boards.
    EXPECT_EQ(board.Exchange(Frame('W', 0x20, {0x00})), sim::DownloadKernel::kAck);
    EXPECT_EQ(board.Exchange(Frame('W', 0x20, {0x00})), sim::DownloadKernel::kNak);
    EXPECT_EQ(board.FramedPackets(), 5u);
}

// --- The chip's wire: counts, faults and the log ---------------------------------------------

TEST(ChipWire, CountsAndPlaysTheOneBasedFaults) {
    sim::SimFaults faults;
    sim::ChipWire wire(faults, 10);
    faults.flip_bit = 5;
    EXPECT_EQ(wire.Byte(0x00), 0x08) << "the fifth bit, most significant first";
    EXPECT_EQ(wire.Byte(0x00), 0x00);
    EXPECT_TRUE(wire.Bit(true));
    wire.Uncount(1);
    EXPECT_EQ(wire.BitsOnWire(), 16u);
    faults.flip_bit = 17;
    EXPECT_FALSE(wire.Bit(true)) << "the uncounted bit's place is the next bit's";

    faults.nack_byte = 2;
    EXPECT_TRUE(wire.ByteReceived());
    EXPECT_FALSE(wire.ByteReceived());
    EXPECT_TRUE(wire.ByteReceived());
    EXPECT_EQ(wire.BytesReceived(), 3u);

    faults.hold_scl = 2;
    EXPECT_FALSE(wire.Acknowledged());
    EXPECT_TRUE(wire.Acknowledged());
    EXPECT_FALSE(wire.Acknowledged());
    faults.hold_scl = 0;
    EXPECT_FALSE(wire.Acknowledged()) << "0 is off, not a count";
    EXPECT_EQ(wire.AcknowledgedBytes(), 4u);
}

TEST(ChipWire, TheLogKeepsTheNewestAndOnlyWhatIsOpenChanges) {
    sim::SimFaults faults;
    sim::ChipWire wire(faults, 4);
    for (std::uint8_t i = 0; i < 9; ++i) {
        wire.Begin(false, i).bytes.push_back(i);
        wire.End(i % 2 == 0);
    }
    const auto& log = wire.Transactions();
    ASSERT_FALSE(log.empty());
    EXPECT_LE(log.size(), 4u);
    for (std::size_t i = 0; i < log.size(); ++i) {
        const std::uint8_t n = static_cast<std::uint8_t>(9 - log.size() + i);
        EXPECT_EQ(log[i].address_byte, n);
        EXPECT_EQ(log[i].bytes, Bytes{n});
        EXPECT_EQ(log[i].stopped, n % 2 == 0);
    }
    EXPECT_EQ(wire.Current(), nullptr) << "ended";
    wire.Begin(true, 0x05);
    ASSERT_NE(wire.Current(), nullptr);
    EXPECT_TRUE(wire.Current()->read);
    wire.Abandon();
    EXPECT_EQ(wire.Current(), nullptr);
    wire.End(true);
    EXPECT_FALSE(wire.Transactions().back().stopped) << "an abandoned transaction is not ended";
    wire.Begin(false, 0x04);
    wire.ClearTransactions();
    EXPECT_TRUE(wire.Transactions().empty());
    EXPECT_EQ(wire.Current(), nullptr);

    // Without a log a front still gets a record to fill, a fresh one each time.
    sim::ChipWire silent(faults, 0);
    silent.Begin(false, 0x04).bytes.push_back(1);
    sim::SimTransaction& next = silent.Begin(true, 0x05);
    EXPECT_TRUE(next.bytes.empty());
    EXPECT_EQ(next.address_byte, 0x05);
    EXPECT_EQ(silent.Current(), nullptr);
    EXPECT_TRUE(silent.Transactions().empty());
}

}  // namespace
}  // namespace pelicoro::test
