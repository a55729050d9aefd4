// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <optional>

#include "pins/PinSpec.h"
#include "pins/Sequence.h"

namespace pelicoro {

// The download-mode lines a user asked for with a port: the host lines wired to the chip's
// RESET and BM (either may be missing), how download mode is entered and what happens after
// the job. With neither line named nothing of this touches a port.
struct PinRequest {
    std::optional<PinSpec> reset;
    std::optional<PinSpec> bm;
    Before before;                      // DefaultBefore(Pins()) unless the user chose
    AfterMode after = AfterMode::None;  // --run alone gives Run
    bool Any() const { return reset.has_value() || bm.has_value(); }
    PinSet Pins() const { return {reset.has_value(), bm.has_value()}; }
};

}  // namespace pelicoro
