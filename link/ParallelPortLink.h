// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstdint>

#include "base/Clock.h"
#include "link/BitBangI2C.h"
#include "link/Link.h"
#include "link/ParallelPortLines.h"
#include "link/PortDriver.h"

namespace pelicoro {

// The parallel port's way to the chip: the bit-banged engine over the port's lines, and the
// port's working and resting states around it.
class ParallelPortLink final : public Link {
public:
    static constexpr std::uint8_t kControlWorking = 15;
    static constexpr std::uint8_t kControlResting = 196;
    static constexpr std::uint8_t kDataResting = 255;

    ParallelPortLink(PortDriver& driver, Clock& clock) : lines(driver), bus(lines, clock) {}

    I2CTransport& Transport() override { return bus; }
    // Starts the driver on the port PortAddr names and puts the port into its working
    // state: control register 15, then SCL and SDA released. Refused when the driver does
    // not start; warned when the control register could not be set. A port failure while
    // the lines are released throws PortFailure.
    StartResult Start() override;
    // Control register 196, data register 255 (failures ignored), then the driver stopped.
    // With data bits wired to the chip's pins, SetDataResting names the data register's
    // value instead, so that the shutdown leaves those pins as they are to stay.
    void Stop() override;
    void SetDataResting(std::uint8_t value) { data_resting_ = value; }
    void SetSpeed(std::int32_t position) override { bus.DelayTime = DelayForSpeed(position); }

    PortDriver& Driver() { return lines.Driver(); }

    ParallelPortLines lines;
    BitBangI2C bus;

private:
    std::uint8_t data_resting_ = kDataResting;
};

}  // namespace pelicoro
