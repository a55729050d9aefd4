// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <optional>

#include "pins/PinSpec.h"
#include "sim/SimOptions.h"

namespace pelicoro::sim {

// How the board's RESET and BM pins are really wired to the host's lines: as the options
// name them, or otherwise when a wiring fault says so.
struct BoardWiring {
    std::optional<PinSpec> reset;  // the host line RESET hangs on; none: only its pull-up
    std::optional<PinSpec> bm;
    bool extra_inverter = false;  // one more inverter than named between each line and pin

    // The faults are read as they stand now.
    static BoardWiring Of(const SimOptions& options);
    bool Any() const { return reset.has_value() || bm.has_value(); }
    const std::optional<PinSpec>& Line(ChipPin pin) const {
        return pin == ChipPin::Reset ? reset : bm;
    }
};

// The level a chip pin takes from the host line wired to it: the inverse of HostValue for
// the line's kind and inverters. host_value is the value the host line holds, in HostValue's
// terms; none when nobody drives it (a GPIO line not requested or let go open-drain, a serial
// port nobody has open), which leaves the pin released: its pull-up holds a straight wire
// high, and an inverter's input has a pull-down, which keeps its output high.
PinLevel LevelFromHost(const PinSpec& line, bool extra_inverter, std::optional<bool> host_value);

}  // namespace pelicoro::sim
