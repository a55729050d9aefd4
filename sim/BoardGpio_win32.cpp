// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/BoardGpio.h"

namespace pelicoro::sim {

// Windows has no GPIO character device: the board has no GPIO lines there.
std::unique_ptr<BoardGpio> MakeBoardGpio(std::function<void()> /*changed*/) {
    return nullptr;
}

}  // namespace pelicoro::sim
