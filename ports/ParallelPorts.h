// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/Clock.h"
#include "link/BitBangI2C.h"
#include "link/BusSpeed.h"
#include "link/PortDriver.h"
#include "pins/PinRequest.h"
#include "ports/PortKind.h"

namespace pelicoro {

class GpioSystem;

// Times the bus costs on a started bit-banged link: MeasureBusCosts, or a test's figures.
using BusMeasure = std::function<BusCosts(BitBangI2C&, const Clock&)>;

// The parallel ports ("lpt1" to "lpt3") as a kind of port: the bit-banged link over the
// system's port driver, or over the simulated PC.
PortKind ParallelPortKind();

// A parallel port over a driver that the caller keeps alive: the same port as OpenPort's,
// for a driver made elsewhere (a test's, one wrapped for tracing), its speed measured by
// measure, the chip's pins on the lines pins names (GPIO lines through gpio, which must
// outlive the port). Throws std::invalid_argument for a port that is no parallel port.
std::unique_ptr<OpenedPort> OpenParallelPortOn(PortDriver& driver, const std::string& port,
                                               Clock& clock, BusMeasure measure = MeasureBusCosts,
                                               const PinRequest& pins = {},
                                               GpioSystem* gpio = nullptr);

}  // namespace pelicoro
