// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <optional>

#include "base/Clock.h"
#include "pins/PinDriver.h"
#include "pins/PinRequest.h"
#include "pins/Sequence.h"
#include "pins/SequenceRunner.h"

namespace pelicoro {

// How the chip is put into its download kernel and let go of again, over the RESET and BM
// lines a port holds: the entry sequence before an identification, BM released once the
// kernel has answered, and the after choice at the end of a job. Without lines (pins null)
// it plays nothing; only the after choice's Run (--run) remains.
class DownloadMode {
public:
    DownloadMode(PinDriver* pins, const PinRequest& request, Clock& clock);

    // Lines are held: the sequences are played.
    bool Drives() const { return pins_ != nullptr; }
    // The entry sequence pulses RESET: a chip that then does not answer points at the
    // wiring of RESET and BM, not at a reset key.
    bool Resets() const;
    AfterMode After() const { return after_; }
    PinDriver* Pins() const { return pins_; }

    // Before an identification: the entry sequence.
    PinStatus Enter();
    // Once the kernel has answered: BM released.
    PinStatus Answered();
    // After a job that succeeded, reset and hold: their pin steps (Run is a command).
    PinStatus AfterSteps();

private:
    PinDriver* pins_;
    PinSet set_;
    Sequence entry_;
    AfterMode after_;
    Clock& clock_;
};

// One job on the chip (a command line's run, one board of a production run): from its
// start the pins are guarded, so that however it ends (a failure, a stop, a failure of the
// way to the chip, an exception) they are left as the after choice says, released by
// default. A job that succeeded ends with Commands::AfterJob before the guard lets go.
class DownloadJob {
public:
    explicit DownloadJob(const DownloadMode& mode);
    DownloadJob(const DownloadJob&) = delete;
    DownloadJob& operator=(const DownloadJob&) = delete;

    // The pins to their final levels now; the reason when one could not be set. Also done,
    // quietly, when the job goes.
    PinStatus Finish();

private:
    std::optional<PinGuard> guard_;  // none without lines
};

}  // namespace pelicoro
