// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/ProductionLoop.h"

#include <ctime>
#include <utility>

#include "cli/Sha256.h"
#include "cli/StopSignals.h"
#include "link/TransportFailure.h"

namespace pelicoro::cli {

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitPort = 3;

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

bool ProductionLoop::StopRequested() {
    return options_.stop_signal() != 0;
}

void ProductionLoop::Waiting(int board) {
    if (!options_.quiet)
        console_.PrintLine(board == 1 ? "[repeat] waiting for a board"
                                      : "[repeat] waiting for the next board");
    if (JsonEvents* events = console_.Events())
        events->Waiting(board);
}

void ProductionLoop::BoardStarting() {
    console_.ForgetResults();
}

std::string ProductionLoop::FailureText() {
    return console_.LastResult().empty() ? console_.LastMessage() : console_.LastResult();
}

std::string ProductionLoop::StopText() {
    return console_.StopReport();
}

void ProductionLoop::PortFailed(const TransportFailure& failure) {
    console_.ShowMessage(failure.Message(), MessageIcon::Error, failure.Title());
}

void ProductionLoop::BoardDone(const BoardResult& result) {
    JsonEvents::Board done;
    done.board = result.board;
    done.seconds = result.seconds;
    done.chip_id = result.chip_id;
    done.failure = result.failure;
    done.text = result.text;
    switch (result.result) {
        case BoardResult::Result::Passed:
            done.result = "passed";
            break;
        case BoardResult::Result::Stopped:
            done.result = "stopped";
            break;
        case BoardResult::Result::Failed:
            done.result = "failed";
            last_failed_text_ = done.text;
            last_failure_ = done.failure;
            break;
    }
    std::string line = "board " + std::to_string(done.board) + ", " +
                       (done.chip_id.empty() ? std::string("no chip") : done.chip_id) + ", " +
                       done.result;
    if (!done.text.empty()) {
        line += " (" + done.text;
        if (result.result == BoardResult::Result::Failed && !done.failure.reason.empty())
            line += ": " + ReasonText(done.failure);
        line += ")";
    }
    Say(line + ", " + Seconds(done.seconds));
    if (JsonEvents* events = console_.Events())
        events->BoardDone(done);
}

int ProductionLoop::Run(std::int32_t line_count) {
    // Read and checked once: every board gets these bytes, whatever happens to the file.
    if (line_count == 0)
        return kExitFailed;
    if (!options_.run_line.empty())
        Say(options_.run_line);
    run_.emplace(session_, clock_, static_cast<ProductionFront&>(*this), console_.speed, kPollMs);
    // Only these two end the run.
    const bool port_failed = run_->Run(line_count) == ProductionRun::End::PortFailed;
    const std::string ended = port_failed ? "a port failure" : SignalName(options_.stop_signal());
    std::string summary = "production run ended by " + ended + ": " + std::to_string(Boards()) +
                          " boards, " + std::to_string(Passed()) + " passed, " +
                          std::to_string(Failed()) + " failed";
    if (Stopped() > 0)
        summary += ", " + std::to_string(Stopped()) + " stopped";
    Say(summary);
    if (port_failed)
        return kExitPort;
    // The board the signal stopped was not finished: it does not count either way.
    return Passed() > 0 && Failed() == 0 ? kExitOk : kExitFailed;
}

}  // namespace pelicoro::cli
