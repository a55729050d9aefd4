// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/Clock.h"
#include "link/ChipTransport.h"
#include "link/Link.h"
#include "pins/PinRequest.h"
#include "ports/OpenedPort.h"

namespace pelicoro {

// The files of the simulated hardware, when it stands in for the port.
struct SimulatorFiles {
    std::string flash_file;  // the chip's flash image, loaded at start, saved at the end
    std::string trace_file;  // the bus trace (VCD), or the adapter's transaction log
};

// A port as the user names it, and whether the simulated hardware stands in for it.
struct PortRequest {
    std::string port = "lpt1";  // "lpt1" to "lpt3", "/dev/i2c-N", "i2c-N" or a serial port
    std::uint32_t baud = 9600;  // a serial port's rate
    bool simulate = false;
    SimulatorFiles sim;  // with simulate
    // The lines that reset the chip into download mode; the simulated board is wired to the
    // lines named here.
    PinRequest pins;
};

// What opening a port gave: the port, or why it could not be opened, said as a refused
// start is (message under title, the reason, what the user calls the thing that failed).
struct PortOpening {
    template <class Port>
    PortOpening(std::unique_ptr<Port> opened) : port(std::move(opened)) {}
    explicit PortOpening(Link::StartResult why) : refusal(std::move(why)) {}

    explicit operator bool() const { return port != nullptr; }

    std::unique_ptr<OpenedPort> port;
    Link::StartResult refusal;  // Refused when port is null
};

// Why a simulator that could not start was refused ("模拟器无法启动：" and the reason).
Link::StartResult SimulatorFailure(const std::string& reason);
// Why a name no kind of port takes was refused.
Link::StartResult NoSuchPort(const std::string& port);

// One kind of port, chosen by name (the parallel port, an i2c-dev adapter, a serial port).
struct PortKind {
    const char* name;
    // The port's own form of text ("i2c-3" is "/dev/i2c-3"), or nothing when this kind does
    // not take it.
    std::optional<std::string> (*parse)(std::string_view text);
    // Opens the port (its own form), real or simulated, its link's waits on clock.
    PortOpening (*open)(const std::string& port, const PortRequest& request, Clock& clock);
    // The download kernel a port of this kind reaches.
    KernelKind kernel = KernelKind::I2c;
};

// A port a user can choose, with a line about it.
struct PortListing {
    std::string port;
    std::string description;
    std::string kind = {};  // "parallel", "i2c", "serial"; "simulated ..." for the simulator's
};

}  // namespace pelicoro
