// SPDX-License-Identifier: GPL-2.0-or-later
#include "pins/GpioPinLine.h"
#include "ports/PortPins.h"

namespace pelicoro {

PinLineMaker GpioLineMaker(GpioSystem* system) {
    if (system == nullptr)
        return {};
    return [system](const PinSpec& pin_spec, PinStatus& status) -> std::unique_ptr<PinLine> {
        return GpioPinLine::Open(pin_spec, status, *system);
    };
}

GpioSystem* MachineGpio() {
    return &DefaultGpioSystem();
}

}  // namespace pelicoro
