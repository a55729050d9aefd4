// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "pins/PinDriver.h"
#include "pins/Sequence.h"

namespace pelicoro::test {

// The chip's pins as a test sees them: every change is kept with the virtual time it came at
// ("@30 reset=1"), every level kept for the shutdown ("leave bm=1"), and one change can be
// refused. on_set lets a test wire a board to the pins (a reset that enters its loader).
class RecordingPins final : public PinDriver {
public:
    RecordingPins(const Clock& clock, PinSet pins) : clock_(clock), pins_(pins) {}

    bool Has(ChipPin pin) const override { return pins_.Has(pin); }
    PinStatus Set(ChipPin pin, PinLevel level) override {
        const std::string event = Event(pin, level);
        log.push_back((timed ? "@" + std::to_string(clock_.NowUs() / 1000) + " " : "") + event);
        if (event == refuse)
            return PinStatus::Failed("refused " + event);
        (pin == ChipPin::Reset ? reset : bm) = level;
        if (on_set)
            on_set(pin, level);
        return {};
    }
    void LeaveAt(ChipPin pin, PinLevel level) override {
        log.push_back("leave " + Event(pin, level));
    }

    static std::string Event(ChipPin pin, PinLevel level) {
        return std::string(pin == ChipPin::Reset ? "reset=" : "bm=") +
               (level == PinLevel::Asserted ? "0" : "1");
    }

    std::vector<std::string> log;
    bool timed = true;   // false: the changes without their times
    std::string refuse;  // the change to refuse, e.g. "reset=1"
    std::function<void(ChipPin, PinLevel)> on_set;
    // The levels the pins were last set to.
    PinLevel reset = PinLevel::Released;
    PinLevel bm = PinLevel::Released;

private:
    const Clock& clock_;
    PinSet pins_;
};

}  // namespace pelicoro::test
