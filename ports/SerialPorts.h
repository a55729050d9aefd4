// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "ports/PortKind.h"

namespace pelicoro {

class GpioSystem;
class SerialSystem;

// Serial ports (terminal devices) as a kind of port, to the chip's UART download kernel:
// "/dev/ttyUSB0", "/dev/ttyACM0", "/dev/ttyS0", "/dev/serial/by-id/...", any absolute path
// of a terminal device, and a bare "ttyUSB0"; on Windows "COM1" to "COM256" (any case, also
// "\\.\COM3"), as "COM3". Registered apart from the other kinds, as each system has its own.
std::vector<PortKind> SerialPortKinds();
// The serial ports the system shows, each with a line about it (system names the system
// calls to look with; null: the real ones).
std::vector<PortListing> ListSerialPortListings(SerialSystem* system = nullptr);

// A serial port's port over system calls that the caller keeps alive: the same port as
// OpenPort's, for a system made elsewhere (a test's), with the chip's pins on the lines pins
// names (GPIO lines through gpio, which must outlive the port).
std::unique_ptr<OpenedPort> OpenSerialPortOn(SerialSystem& system, const std::string& path,
                                             std::uint32_t baud, Clock& clock,
                                             const PinRequest& pins = {},
                                             GpioSystem* gpio = nullptr);

}  // namespace pelicoro
