// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstdint>
#include <string>

#include "base/Clock.h"
#include "link/TransportFailure.h"
#include "operations/DownloadMode.h"
#include "operations/Session.h"

namespace pelicoro {

// When a board of a production line counts as taken out: once it has not answered for
// kGoneAfterMs without a break. One identification lost on the wire (a flipped bit, a missing
// acknowledge) while the board stays is no removal, and the next good answer no new board.
// Both front ends' production runs wait through it.
class GoneWatch {
public:
    static constexpr std::int32_t kGoneAfterMs = 1000;

    // One poll's answer at now_us; true once the board has been silent for kGoneAfterMs.
    bool Gone(bool answers, std::int64_t now_us) {
        if (answers) {
            silent_since_us_ = -1;
            return false;
        }
        if (silent_since_us_ < 0)
            silent_since_us_ = now_us;
        return now_us - silent_since_us_ >= std::int64_t{kGoneAfterMs} * 1000;
    }

private:
    std::int64_t silent_since_us_ = -1;  // -1 while the board answers
};

// A RESET or BM line that could not be set while a production run waited for a board: it
// ends the run as a failure of the way to the chip does.
class PinFailure final : public TransportFailure {
public:
    explicit PinFailure(const std::string& reason);
};

// One look at the place of a production line's board, quiet: does a board answer there?
// With lines that reset the chip, the entry sequence comes first (and BM is released after
// an answer), so that a board left in place answers whether or not it runs its program
// (after --run) and only a board taken out stays silent; a board is done once, and the run
// waits for the next only once this one is gone (GoneWatch). Without lines, the
// identification alone: a board that runs its program then counts as gone.
class BoardPoll {
public:
    // mode: null, or the lines of the front's commands.
    BoardPoll(ChipTransport& transport, Console& quiet, DownloadMode* mode)
        : probe_(transport, quiet), mode_(mode) {}

    // Throws CommandStopped and TransportFailure as an identification does, and PinFailure.
    bool Answers();

private:
    ChipProtocol probe_;
    DownloadMode* mode_;
};

// How one board of a production run went.
struct BoardResult {
    enum class Result { Passed, Failed, Stopped };
    int board = 0;  // 1 for the first board of the run
    Result result = Result::Passed;
    std::string chip_id;  // empty when no chip was identified
    std::string text;     // why it failed, or what a stop left in the flash
    double seconds = 0;
    CommandFailure failure;  // the commands' reason, unless it passed
};

// What a production run needs of its front end: when to stop, the board lines, and the
// reasons its console kept of the last board. The window and the command line are its two.
class ProductionFront {
public:
    virtual ~ProductionFront() = default;
    // Asked between the polls and before every exchange with the chip.
    virtual bool StopRequested() = 0;
    // The run waits for board number board (1 for the first); from the second on, first for
    // the board before it to go, then (BoardGone) for this one to answer.
    virtual void Waiting(int board) = 0;
    // The board before board has been silent for ProductionRun::kGoneAfterMs: it counts as
    // taken out, and the run waits for board to answer.
    virtual void BoardGone(int /*board*/) {}
    // A board begins: what the console kept of the last one is forgotten.
    virtual void BoardStarting() = 0;
    virtual void BoardDone(const BoardResult& result) = 0;
    // What the console last reported of a failed board (its result, else its message), and
    // what a stop left in the flash.
    virtual std::string FailureText() = 0;
    virtual std::string StopText() = 0;
    // The way to the chip failed while the run waited for a board.
    virtual void PortFailed(const TransportFailure& failure) = 0;
};

// A production run: the same download (with the verify and run the console's options ask
// for) on one board after the other, until the front end asks to stop or the port fails.
// The file is read and checked before (the scanner's last scan); a new board is one that
// answers after the last one stopped answering, so a board left in place is not done twice.
// The polls between boards are quiet: they report nothing. With the commands' lines
// (Commands::Mode) each poll is a BoardPoll's entry sequence, each board a job with the after
// choice, and the pins are left released (or held, as --after says) when the run ends.
class ProductionRun {
public:
    enum class End { Stopped, PortFailed };

    static constexpr std::int32_t kGoneAfterMs = GoneWatch::kGoneAfterMs;

    ProductionRun(Session& session, Clock& clock, ProductionFront& front, std::int32_t speed,
                  std::int32_t poll_ms = 250);

    // line_count: what the scan of the file returned (not 0).
    End Run(std::int32_t line_count);

    // The boards done: passed, failed and stopped. A board whose job a stop cut short was
    // not finished, so it is neither passed nor failed.
    int Boards() const { return boards_; }
    int Passed() const { return passed_; }
    int Failed() const { return failed_; }
    int Stopped() const { return boards_ - passed_ - failed_; }

private:
    enum class Wait { Done, Stopped, PortFailed };
    Wait WaitForChip(bool present);
    // Done when the run goes on to the next board.
    Wait DoBoard(std::int32_t line_count);

    Session& session_;
    Clock& clock_;
    ProductionFront& front_;
    std::int32_t speed_;
    std::int32_t poll_ms_;
    int boards_ = 0;
    int passed_ = 0;
    int failed_ = 0;
};

}  // namespace pelicoro
