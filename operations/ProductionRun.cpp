// SPDX-License-Identifier: GPL-2.0-or-later
#include "operations/ProductionRun.h"

#include <optional>

#include "console/Text.h"
#include "protocol/ChipProtocol.h"

namespace pelicoro {

PinFailure::PinFailure(const std::string& reason)
    : TransportFailure("pin change failed", reason, Tr("引脚错误"), false) {}

bool BoardPoll::Answers() {
    if (mode_ != nullptr) {
        if (const PinStatus entered = mode_->Enter(); !entered)
            throw PinFailure(entered.reason);
    }
    if (probe_.CheckChipID() != -1)
        return false;
    if (mode_ != nullptr) {
        if (const PinStatus answered = mode_->Answered(); !answered)
            throw PinFailure(answered.reason);
    }
    return true;
}

namespace {

// What the identification polls report to: nothing, so that waiting for a board shows
// nothing. Only a stop reaches it.
class QuietConsole final : public Console {
public:
    QuietConsole(ProductionFront& front, std::int32_t speed) : front_(front), speed_(speed) {}
    void SetInfo(const std::string&) override {}
    void SetStatus(const std::string&) override {}
    void SetStatusLine(const std::string&) override {}
    void SetProgressVisible(bool) override {}
    void SetProgressValue(float) override {}
    void ShowMessage(const std::string&, MessageIcon, const std::string&) override {}
    void SetButtonEnabled(CommandButton, bool) override {}
    std::int32_t SpeedPosition() const override { return speed_; }
    std::string FilePath() const override { return {}; }
    int AutoVerify() const override { return 0; }
    int AutoRun() const override { return 0; }
    void RequestClose() override {}
    bool StopRequested() override { return front_.StopRequested(); }

private:
    ProductionFront& front_;
    std::int32_t speed_;
};

}  // namespace

ProductionRun::ProductionRun(Session& session, Clock& clock, ProductionFront& front,
                             std::int32_t speed, std::int32_t poll_ms)
    : session_(session), clock_(clock), front_(front), speed_(speed), poll_ms_(poll_ms) {}

ProductionRun::Wait ProductionRun::WaitForChip(bool present) {
    QuietConsole quiet(front_, speed_);
    BoardPoll poll(session_.Transport(), quiet, session_.commands.Mode());
    session_.GetLink().SetSpeed(speed_);
    GoneWatch gone;  // while waiting for the board to go
    for (;;) {
        if (front_.StopRequested())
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
            front_.PortFailed(failure);
            return Wait::PortFailed;
        }
        clock_.SleepMs(poll_ms_);
    }
}

ProductionRun::Wait ProductionRun::DoBoard(std::int32_t line_count) {
    BoardResult done;
    done.board = boards_ + 1;
    front_.BoardStarting();
    const std::int64_t start_us = clock_.NowUs();
    CommandOutcome outcome = CommandOutcome::Succeeded;
    if (DownloadMode* mode = session_.commands.Mode()) {
        DownloadJob job(*mode);
        outcome = session_.commands.DownloadScanned(line_count);
        if (outcome == CommandOutcome::Succeeded)
            outcome = session_.commands.AfterJob();
    } else {
        outcome = session_.commands.DownloadScanned(line_count);
    }
    done.seconds = static_cast<double>(clock_.NowUs() - start_us) / 1e6;
    if (outcome == CommandOutcome::TransportFailed)
        return Wait::PortFailed;
    ++boards_;
    if (session_.chip.ChipOK == -1)
        done.chip_id = DisplayText(session_.chip.ChipID);
    if (outcome != CommandOutcome::Succeeded)
        done.failure = session_.commands.LastFailure();
    switch (outcome) {
        case CommandOutcome::Succeeded:
            done.result = BoardResult::Result::Passed;
            ++passed_;
            break;
        case CommandOutcome::Stopped:
            done.result = BoardResult::Result::Stopped;
            done.text = DisplayText(front_.StopText());
            break;
        default:
            done.result = BoardResult::Result::Failed;
            ++failed_;
            done.text = DisplayText(front_.FailureText());
            break;
    }
    front_.BoardDone(done);
    return outcome == CommandOutcome::Stopped ? Wait::Stopped : Wait::Done;
}

ProductionRun::End ProductionRun::Run(std::int32_t line_count) {
    std::optional<DownloadJob> whole;
    if (DownloadMode* mode = session_.commands.Mode())
        whole.emplace(*mode);
    for (;;) {
        front_.Waiting(boards_ + 1);
        // The board just done must go first: it still answers unless it runs its program.
        Wait wait = boards_ > 0 ? WaitForChip(false) : Wait::Done;
        if (wait == Wait::Done && boards_ > 0)
            front_.BoardGone(boards_ + 1);
        if (wait == Wait::Done)
            wait = WaitForChip(true);
        if (wait == Wait::Done)
            wait = DoBoard(line_count);
        if (wait == Wait::Stopped)
            return End::Stopped;
        if (wait == Wait::PortFailed)
            return End::PortFailed;
    }
}

}  // namespace pelicoro
