// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/Clock.h"
#include "cli/CliConsole.h"
#include "operations/ProductionRun.h"
#include "operations/Session.h"

namespace pelicoro::cli {

// download FILE --repeat: one board after the other on a production line, until a stop
// signal. The run itself (waiting for a board, its download, seeing it go, the counts) is
// ProductionRun's, as in the window; this is its command line front: the lines it prints,
// the JSON events, the --log file and the exit code.
//
// A new board is one that answers after the last one stopped answering: after each board
// the run waits until the identification has failed for kGoneAfterMs without a break (the
// board was taken away, or it runs its program after --run), then until it succeeds again.
// So a board that stays in place, its program not started, is never done twice, even when
// one poll of it is lost on the wire. The polls are quiet: nothing is shown for them. With
// the commands' RESET and BM lines each poll is a BoardPoll (the entry sequence first), so a
// board in place answers even after --run, and each board is a job with the after choice.
class ProductionLoop final : private ProductionFront {
public:
    // How often the identification is asked for while the run waits: four times a second.
    static constexpr std::int32_t kPollMs = 250;
    // How long a board must stay silent, without one answer, to count as gone. A single
    // lost poll (a disturbed bit, a missing acknowledge) is far shorter.
    static constexpr std::int32_t kGoneAfterMs = GoneWatch::kGoneAfterMs;

    struct Options {
        std::FILE* log = nullptr;  // the board lines again, with timestamps; nullptr: none
        bool quiet = false;        // no "waiting" lines
        // What the run is, its first line (RunLine); empty: none.
        std::string run_line;
        // The stop signal received so far, 0: none (the run ends at the first).
        std::function<int()> stop_signal;
    };

    ProductionLoop(Session& session, Clock& clock, CliConsole& console, Options options);

    // Runs over the file the session's scanner read and checked (line_count its lines)
    // until a stop signal (or a port failure); returns the exit code: 0 when at least one
    // board was finished and every finished board passed, 1 when one failed or none was
    // finished, 3 after a port failure. A board whose job the signal stopped is counted as
    // stopped: it neither passed nor failed.
    int Run(std::int32_t line_count);

    // The run's counts, also while it runs.
    int Boards() const { return run_ ? run_->Boards() : 0; }  // passed, failed and stopped
    int Passed() const { return run_ ? run_->Passed() : 0; }
    int Failed() const { return run_ ? run_->Failed() : 0; }
    int Stopped() const { return run_ ? run_->Stopped() : 0; }
    // The last failed board's text and reason; empty while none failed.
    const std::string& LastFailedText() const { return last_failed_text_; }
    const CommandFailure& LastFailure() const { return last_failure_; }

    // What a failure's reason adds to a board's line: "refused packet at HEX file line 3";
    // empty when the text says all.
    static std::string ReasonText(const CommandFailure& failure);

    // The run's first line, so that a log proves which firmware went onto the boards: the
    // file, its size and SHA-256 as read (the bytes every board gets), the port and the
    // options.
    static std::string RunLine(const std::string& file, std::string_view bytes,
                               const std::string& port, const std::string& options);

    // "2024-05-01T14:03:27+02:00", local time (now, or at the time given).
    static std::string Timestamp();
    static std::string Timestamp(std::time_t at);

private:
    // ProductionFront.
    bool StopRequested() override;
    void Waiting(int board) override;
    void BoardStarting() override;
    void BoardDone(const BoardResult& result) override;
    std::string FailureText() override;
    std::string StopText() override;
    void PortFailed(const TransportFailure& failure) override;

    // On stderr, and into the log with its time.
    void Say(const std::string& line);

    Session& session_;
    Clock& clock_;
    CliConsole& console_;
    Options options_;
    std::optional<ProductionRun> run_;
    std::string last_failed_text_;
    CommandFailure last_failure_;
};

}  // namespace pelicoro::cli
