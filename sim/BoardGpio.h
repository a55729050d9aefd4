// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "pins/PinSpec.h"

namespace pelicoro {
class GpioSystem;
}

namespace pelicoro::sim {

// The board's GPIO lines as its wires see them, free of the GPIO library's types, so that the
// board builds where there is none.
class BoardGpio {
public:
    virtual ~BoardGpio() = default;
    // The lines as the program reaches them: the kernel's GPIO character device.
    virtual GpioSystem& System() = 0;
    // The value the host gives line (a "gpiochip0:17" or a line name); none when nobody
    // drives it: not requested, an input, or an open-drain line let go.
    virtual std::optional<bool> Value(const PinSpec& line) const = 0;
};

// The simulated gpiochip0 (SimulatedGpio), changed called after every change of a line's
// drive; null where the system has no GPIO character device (Windows).
std::unique_ptr<BoardGpio> MakeBoardGpio(std::function<void()> changed);

}  // namespace pelicoro::sim
