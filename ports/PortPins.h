// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "link/Link.h"
#include "pins/PinDriver.h"
#include "pins/PinRequest.h"

namespace pelicoro {

class GpioSystem;

// Makes the host line a pin_spec names on one port; null with status saying why it cannot.
using PinLineMaker = std::function<std::unique_ptr<PinLine>(const PinSpec&, PinStatus&)>;

// The kinds of host line a port offers the chip's pins; a missing maker is a kind the port
// has not got (data bits are the parallel port's, DTR and RTS a serial port's).
struct PinLineMakers {
    PinLineMaker data_bit;
    PinLineMaker modem_line;
    PinLineMaker gpio_line;
};

// GPIO lines through system; none (a null maker) when system is null.
PinLineMaker GpioLineMaker(GpioSystem* system);
// The GPIO lines of this machine (libgpiod); null where there are none (Windows).
GpioSystem* MachineGpio();

// A start refused because a line of the chip's RESET or BM could not be had.
Link::StartResult PinsRefused(const std::string& reason);

// The RESET and BM lines a port holds for the chip. They are made when the port's link
// first runs (a data bit needs the started driver, a modem line the open serial port) and
// kept until the port goes, so no other program takes a GPIO line meanwhile and none falls
// back to its default; with none named nothing is made and nothing touched.
class HeldPins {
public:
    explicit HeldPins(PinRequest request) : request_(std::move(request)) {}

    // Makes the lines the first time (port: the port's name, for the messages), then
    // releases both pins, as at every start: a data register left at 255 by an older
    // program's shutdown, or DTR and RTS, which the kernel turns on when it opens a serial
    // port, would otherwise hold the chip in reset or in its loader. The reason when a line
    // cannot be had or set.
    PinStatus Hold(const PinLineMakers& makers, const std::string& port);
    // Null while none is named or before Hold made them.
    PinDriver* Driver() { return lines_.get(); }
    const PinRequest& Request() const { return request_; }

private:
    PinRequest request_;
    std::unique_ptr<PinLines> lines_;
};

}  // namespace pelicoro
