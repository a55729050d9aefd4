// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "console/Console.h"
#include "link/Link.h"
#include "pins/PinDriver.h"
#include "pins/PinRequest.h"

namespace pelicoro {

// What a front end can set on a port: the speed of a bit-banged bus, or a serial port's
// baud rate (PortRequest::baud, chosen before it opens). The lines that reset the chip are
// OpenedPort::Pins.
struct PortControls {
    bool speed = false;  // the speed slider's position sets the bus clock
    bool baud = false;   // the port runs at a baud rate
};

// The bus clock a speed position gives on this PC, from the port's measured costs.
struct SclEstimate {
    double hz = 0;     // 0 when nothing could be estimated
    std::string text;  // "27 kHz"; "?" for 0 Hz
};

// The simulated hardware's own controls, offered by a simulated port alone.
class SimulatorControls {
public:
    virtual ~SimulatorControls() = default;
    // The reset button of the simulated board: the download kernel answers again after a run.
    virtual void PressReset() = 0;
};

// The adapter's two lines one at a time, for a check of the wiring: each change is a line
// step of the bit-banged engine (with its wait at the link's speed), each look one read of
// both levels. Offered by a port whose adapter the program clocks itself; use it only on a
// started link, between transactions. A port failure throws its TransportFailure.
class LineProbe {
public:
    struct Levels {
        bool scl = true;  // true: the line reads high
        bool sda = true;
    };
    virtual ~LineProbe() = default;
    // Releases (high) or pulls low one line.
    virtual void SetScl(bool high) = 0;
    virtual void SetSda(bool high) = 0;
    // Both lines as the port reads them back.
    virtual Levels Read() = 0;
};

// What a port choice opened: the link to the chip and the controls of the port behind it.
// A front end reaches the port through these operations alone.
class OpenedPort {
public:
    virtual ~OpenedPort() = default;

    virtual Link& GetLink() = 0;
    virtual PortControls Controls() const { return {}; }
    // Makes port ("lpt2") the one the link drives, when that takes no new link: between
    // parallel ports only the address changes, and nothing is sent to either. False, with
    // nothing changed, for a port that needs a link of its own.
    virtual bool MoveTo(const std::string& /*port*/) { return false; }
    // Times what a bus step costs on this PC, for EstimateScl. Only on a started link
    // between transactions, with the lines released; nothing on a port without a speed
    // control. A port failure throws its TransportFailure, as in any line step.
    virtual void MeasureSpeed() {}
    // The bus clock at a speed position; nothing before MeasureSpeed, or on a port whose
    // adapter makes its own clock.
    virtual std::optional<SclEstimate> EstimateScl(std::int32_t /*position*/) const {
        return std::nullopt;
    }
    // The adapter's lines one at a time; null on a port whose adapter makes its own bus
    // signals (an I2C adapter).
    virtual LineProbe* Lines() { return nullptr; }
    // The chip's RESET and BM lines the request named, held from the port's first start
    // until it goes; null when none was named, or before the start.
    virtual PinDriver* Pins() { return nullptr; }
    // The lines and the before and after choices the request named (none by default).
    virtual const PinRequest& PinsNamed() const;
    // Takes the named lines (the first time) and releases them; StartPort calls it once the
    // link runs. The reason when a line cannot be had: the port counts as not started.
    virtual PinStatus HoldPins() { return {}; }
    // The simulator's controls; null unless the port is simulated.
    virtual SimulatorControls* Simulator() { return nullptr; }
    // The end of the run: the simulated chip's flash saved and its trace closed. Each
    // problem is a line for the user; none when all went well or nothing is simulated.
    virtual std::vector<std::string> Finish() { return {}; }
};

// Starts the port's link as every front end does: a warning is shown on console at once
// (the link runs all the same); a refusal comes back for the front end to say as it
// says it. Then the named RESET and BM lines are taken and released; one that cannot be had
// is a refusal too (the link is put to rest again). Throws a TransportFailure when the link
// fails while it sets the bus idle.
Link::StartResult StartPort(OpenedPort& port, Console& console);

}  // namespace pelicoro
