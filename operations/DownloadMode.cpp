// SPDX-License-Identifier: GPL-2.0-or-later
#include "operations/DownloadMode.h"

namespace pelicoro {

DownloadMode::DownloadMode(PinDriver* pins, const PinRequest& request, Clock& clock)
    : pins_(pins),
      set_(pins != nullptr ? PinSet{pins->Has(ChipPin::Reset), pins->Has(ChipPin::Bm)} : PinSet{}),
      entry_(pins != nullptr ? EntrySequence(request.before, set_) : Sequence{}),
      after_(request.after),
      clock_(clock) {}

bool DownloadMode::Resets() const {
    for (const SequenceStep& step : entry_) {
        if (step.kind == SequenceStep::Kind::Set && step.pin == ChipPin::Reset)
            return true;
    }
    return false;
}

PinStatus DownloadMode::Enter() {
    if (pins_ == nullptr)
        return {};
    return SequenceRunner(*pins_, clock_).Play(entry_);
}

PinStatus DownloadMode::Answered() {
    if (pins_ == nullptr)
        return {};
    return SequenceRunner(*pins_, clock_).Play(AnsweredSequence(set_));
}

PinStatus DownloadMode::AfterSteps() {
    if (pins_ == nullptr)
        return {};
    return SequenceRunner(*pins_, clock_).Play(AfterSequence(after_, set_));
}

DownloadJob::DownloadJob(const DownloadMode& mode) {
    if (mode.Pins() != nullptr)
        guard_.emplace(*mode.Pins(), mode.After());
}

PinStatus DownloadJob::Finish() {
    return guard_ ? guard_->Finish() : PinStatus{};
}

}  // namespace pelicoro
