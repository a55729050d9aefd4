#pragma once

#include <vector>

#include "ports/PortRegistry.h"

namespace pelicoro {

// Linux's I2C adapters (i2c-dev) as a kind of port, registered apart from the parallel port
// so that a system without them leaves them out: on Windows both lists are empty.
std::vector<PortKind> I2cDevPortKinds();
// The adapters the system shows, each with a line about it.
std::vector<PortListing> ListI2cDevPorts();

}  // namespace pelicoro
