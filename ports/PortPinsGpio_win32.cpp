// SPDX-License-Identifier: GPL-2.0-or-later
#include "ports/PortPins.h"

namespace pelicoro {

// Windows has no GPIO character device.
PinLineMaker GpioLineMaker(GpioSystem*) {
    return {};
}

GpioSystem* MachineGpio() {
    return nullptr;
}

}  // namespace pelicoro
