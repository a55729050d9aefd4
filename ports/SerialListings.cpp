// SPDX-License-Identifier: GPL-2.0-or-later
// The serial ports as a port list shows them, on every system: what each system knows of a
// port (a USB product and a by-id name on Linux, the driver's device name on Windows) in its
// line.
#include "link/SerialPort.h"
#include "ports/SerialPorts.h"

namespace pelicoro {

std::vector<PortListing> ListSerialPortListings(SerialSystem* system) {
    std::vector<PortListing> out;
    for (const SerialPortInfo& port :
         ListSerialPorts(system != nullptr ? *system : DefaultSerialSystem())) {
        std::string description = "serial port";
        if (!port.product.empty())
            description += ": " + port.product;
        for (const std::string* name : {&port.by_id, &port.device}) {
            if (!name->empty())
                description += " (" + *name + ")";
        }
        out.push_back({port.path, description, "serial"});
    }
    return out;
}

}  // namespace pelicoro
