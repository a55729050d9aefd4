// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "ports/PortKind.h"
#include "sim/SimOptions.h"

namespace pelicoro {

// The simulated board a request asks for, whichever front stands in for its port: its flash
// image and trace files, and RESET and BM wired to the lines the request names.
sim::SimOptions SimulatorOptions(const PortRequest& request);

}  // namespace pelicoro
