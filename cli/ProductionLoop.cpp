// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/ProductionLoop.h"

#include <ctime>
#include <optional>
#include <utility>

#include "cli/Sha256.h"
#include "cli/StopSignals.h"
#include "link/TransportFailure.h"

namespace pelicoro::cli {

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitPort = 3;

// What the identification polls report to: nothing, so that waiting for a board shows
// nothing. Only a stop reaches it.
class QuietConsole final : public Console {
public:
    explicit QuietConsole(CliConsole& console) : console_(console) {}
    void SetInfo(const std::string&) override {}
    void SetStatus(const std::string&) override {}
    void SetStatusLine(const std::string&) override {}
    void SetProgressVisible(bool) override {}
    void SetProgressValue(float) override {}
    void ShowMessage(const std::string&, MessageIcon, const std::string&) override {}
    void SetButtonEnabled(CommandButton, bool) override {}
    std::int32_t SpeedPosition() const override { return console_.speed; }
    std::string FilePath() const override { return console_.file_path; }
    int AutoVerify() const override { return 0; }
    int AutoRun() const override { return 0; }
    void RequestClose() override {}
    bool StopRequested() override { return console_.stop_requested && console_.stop_requested(); }

private:
    CliConsole& console_;
};

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", seconds);
    return text;
}

}  // namespace

ProductionLoop::ProductionLoop(Session& session, Clock& clock, CliConsole& console, Options options)
    : session_(session), clock_(clock), console_(console), options_(std::move(options)) {
    if (!options_.stop_signal)
        options_.stop_signal = StopSignal;
}

std::string ProductionLoop::ReasonText(const CommandFailure& failure) {
    std::string text;
    if (failure.reason == "refused_packet")
        text = "refused packet";
    else if (failure.reason == "verify_mismatch")
        text = "verify mismatch";
    else if (failure.reason == "erase_refused")
        text = "erase refused";
    else if (failure.reason == "run_refused")
        text = "run refused";
    else if (failure.reason == "no_chip")
        text = "no chip";
    else
        text = failure.reason;
    if (failure.line > 0)
        text += " at HEX file line " + std::to_string(failure.line);
    return text;
}

std::string ProductionLoop::RunLine(const std::string& file, std::string_view bytes,
                                    const std::string& port, const std::string& options) {
    std::string line = "production run: " + file + ", " + std::to_string(bytes.size()) +
                       " bytes, SHA-256 " + Sha256::Hex(bytes) + ", port " + port;
    if (!options.empty())
        line += ", options " + options;
    return line;
}

std::string ProductionLoop::Timestamp() {
    return Timestamp(std::time(nullptr));
}

std::string ProductionLoop::Timestamp(std::time_t now) {
    // Copied at once: both calls hand out the C library's one buffer. The offset from UTC is
    // worked out from the two, which every C library has (tm_gmtoff is POSIX's).
    const std::tm local = *std::localtime(&now);
    const std::tm utc = *std::gmtime(&now);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    long days = local.tm_yday - utc.tm_yday;
    if (local.tm_year != utc.tm_year)
        days = local.tm_year > utc.tm_year ? 1 : -1;
    const long offset = (days * 24 + local.tm_hour - utc.tm_hour) * 60 + local.tm_min - utc.tm_min;
    const long magnitude = offset < 0 ? -offset : offset;
    char zone[24];
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', magnitude / 60,
                  magnitude % 60);
    return std::string(text) + zone;
}

void ProductionLoop::Say(const std::string& line) {
    console_.PrintLine(line);
    if (options_.log != nullptr) {
        std::fprintf(options_.log, "%s %s\n", Timestamp().c_str(), line.c_str());
        std::fflush(options_.log);
    }
}

ProductionLoop::Wait ProductionLoop::WaitForChip(bool present) {
    QuietConsole quiet(console_);
    BoardPoll poll(session_.Transport(), quiet, session_.commands.Mode());
    session_.GetLink().SetSpeed(console_.speed);
    GoneWatch gone;  // while waiting for the board to go
    for (;;) {
        if (options_.stop_signal() != 0)
            return Wait::Stopped;
        try {
            const bool answers = poll.Answers();
            if (present && answers)
                return Wait::Done;
            if (!present && gone.Gone(answers, clock_.NowUs()))
                return Wait::Done;
        } catch (const CommandStopped&) {
            return Wait::Stopped;
        } catch (const TransportFailure& failure) {
            console_.ShowMessage(failure.Message(), MessageIcon::Error, failure.Title());
            port_failed_ = true;
            return Wait::PortFailed;
        }
        clock_.SleepMs(kPollMs);
    }
}

bool ProductionLoop::DoBoard(std::int32_t line_count) {
    const int board = boards_ + 1;
    console_.ForgetResults();
    const std::int64_t start_us = clock_.NowUs();
    CommandOutcome outcome = CommandOutcome::Succeeded;
    {
        // The board's job: its pins left as --after says however it ends.
        std::optional<DownloadJob> pin_job;
        if (DownloadMode* mode = session_.commands.Mode())
            pin_job.emplace(*mode);
        outcome = session_.commands.DownloadScanned(line_count);
        if (outcome == CommandOutcome::Succeeded)
            outcome = session_.commands.AfterJob();
    }
    const double seconds = static_cast<double>(clock_.NowUs() - start_us) / 1e6;
    if (outcome == CommandOutcome::TransportFailed) {
        port_failed_ = true;
        return false;
    }
    ++boards_;

    const bool ok = outcome == CommandOutcome::Succeeded;
    const bool stopped = outcome == CommandOutcome::Stopped;
    JsonEvents::Board done;
    done.board = board;
    done.seconds = seconds;
    if (session_.chip.ChipOK == -1)
        done.chip_id = DisplayText(session_.chip.ChipID);
    if (!ok)
        done.failure = session_.commands.LastFailure();
    if (stopped) {
        done.result = "stopped";
        done.text = DisplayText(console_.StopReport());
    } else if (ok) {
        done.result = "passed";
        ++passed_;
    } else {
        done.result = "failed";
        ++failed_;
        done.text = console_.LastResult();
        if (done.text.empty())
            done.text = console_.LastMessage();
        done.text = DisplayText(done.text);
        last_failed_text_ = done.text;
        last_failure_ = done.failure;
    }
    std::string line = "board " + std::to_string(board) + ", " +
                       (done.chip_id.empty() ? std::string("no chip") : done.chip_id) + ", " +
                       done.result;
    if (!done.text.empty()) {
        line += " (" + done.text;
        if (done.result == "failed" && !done.failure.reason.empty())
            line += ": " + ReasonText(done.failure);
        line += ")";
    }
    Say(line + ", " + Seconds(seconds));
    if (JsonEvents* events = console_.Events())
        events->BoardDone(done);
    return !stopped;
}

int ProductionLoop::Run(std::int32_t line_count) {
    // Read and checked once: every board gets these bytes, whatever happens to the file.
    if (line_count == 0)
        return kExitFailed;
    if (!options_.run_line.empty())
        Say(options_.run_line);
    // Between the boards too, the pins end released (or as --after says).
    std::optional<DownloadJob> pin_run;
    if (DownloadMode* mode = session_.commands.Mode())
        pin_run.emplace(*mode);
    for (;;) {
        if (!options_.quiet)
            console_.PrintLine(boards_ == 0 ? "[repeat] waiting for a board"
                                            : "[repeat] waiting for the next board");
        if (JsonEvents* events = console_.Events())
            events->Waiting(boards_ + 1);
        // The board just done must go first: it still answers unless it runs its program.
        if (boards_ > 0 && WaitForChip(false) != Wait::Done)
            break;
        if (WaitForChip(true) != Wait::Done)
            break;
        if (!DoBoard(line_count))
            break;
    }

    // Only these two end the loop.
    const std::string ended = port_failed_ ? "a port failure" : SignalName(options_.stop_signal());
    std::string summary = "production run ended by " + ended + ": " + std::to_string(boards_) +
                          " boards, " + std::to_string(passed_) + " passed, " +
                          std::to_string(failed_) + " failed";
    if (Stopped() > 0)
        summary += ", " + std::to_string(Stopped()) + " stopped";
    Say(summary);
    if (port_failed_)
        return kExitPort;
    // The board the signal stopped was not finished: it does not count either way.
    return passed_ > 0 && failed_ == 0 ? kExitOk : kExitFailed;
}

}  // namespace pelicoro::cli
