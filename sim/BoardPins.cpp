// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/BoardPins.h"

namespace pelicoro::sim {

BoardWiring BoardWiring::Of(const SimOptions& options) {
    BoardWiring wiring;
    wiring.reset = options.reset_wire;
    wiring.bm = options.bm_wire;
    if (options.faults.wires_swapped)
        std::swap(wiring.reset, wiring.bm);
    wiring.extra_inverter = options.faults.wires_inverted;
    return wiring;
}

PinLevel LevelFromHost(const PinSpec& line, bool extra_inverter, std::optional<bool> host_value) {
    if (!host_value)
        return PinLevel::Released;
    const bool inverted = line.inverted != extra_inverter;
    return *host_value == HostValue(line.kind, inverted, PinLevel::Asserted) ? PinLevel::Asserted
                                                                             : PinLevel::Released;
}

}  // namespace pelicoro::sim
