#pragma once

#include <cstdint>
#include <memory>

#include "link/PortDriver.h"

namespace pelicoro {

// The driver of this system's real parallel port: ppdev on Linux, InpOut on Windows.
// preferred_base: the port the program starts on.
std::unique_ptr<PortDriver> MakeNativePortDriver(std::uint16_t preferred_base);

}  // namespace pelicoro
