// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/BoardGpio.h"

#include "sim/SimulatedGpio.h"

namespace pelicoro::sim {

std::unique_ptr<BoardGpio> MakeBoardGpio(std::function<void()> changed) {
    return std::make_unique<SimulatedGpio>(std::move(changed));
}

}  // namespace pelicoro::sim
