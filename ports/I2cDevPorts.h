// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "ports/PortKind.h"

namespace pelicoro {

class GpioSystem;
class I2cDevSystem;

// Linux's I2C adapters (i2c-dev) as a kind of port, registered apart from the parallel port
// so that a system without them leaves them out: on Windows both lists are empty.
std::vector<PortKind> I2cDevPortKinds();
// The adapters the system shows, each with a line about it.
std::vector<PortListing> ListI2cDevPorts();

// An adapter's port ("/dev/i2c-N") over system calls that the caller keeps alive: the same
// port as OpenPort's, for a system made elsewhere (a test's), with the chip's pins on the
// GPIO lines of gpio that pins names (gpio must outlive the port). Linux only.
std::unique_ptr<OpenedPort> OpenI2cDevPortOn(I2cDevSystem& system, const std::string& path,
                                             Clock& clock, const PinRequest& pins = {},
                                             GpioSystem* gpio = nullptr);

}  // namespace pelicoro
