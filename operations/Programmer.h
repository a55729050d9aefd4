#pragma once

#include <cstdint>

#include "console/Console.h"
#include "hexfile/HexScanner.h"
#include "link/BusLink.h"
#include "link/Clock.h"
#include "link/PortDriver.h"
#include "operations/Commands.h"
#include "protocol/ChipProtocol.h"

namespace pelicoro {

// The whole core for one window or one command-line run: the link over a port driver,
// the chip protocol, the HEX scanner and the commands, all reporting to one console.
class Programmer {
public:
    enum class StartResult {
        Ok,                  // driver started, port set up, both lines released
        DriverFailed,        // InitializeWinIo refused: the program must close
        ControlWriteFailed,  // running, but the control register could not be set
    };

    static constexpr std::uint8_t kControlWorking = 15;
    static constexpr std::uint8_t kControlResting = 196;
    static constexpr std::uint8_t kDataResting = 255;

    Programmer(PortDriver& driver, Clock& clock, Console& console)
        : driver_(driver),
          link(driver, clock),
          chip(link, console),
          scanner(console),
          commands(link, chip, scanner, console) {}

    // Starts the driver and puts the port into its working state: control register 15,
    // then SCL and SDA released. A port failure while releasing the lines throws
    // PortFailure.
    StartResult StartPort();
    // Puts the port to rest (control 196, data 255; failures ignored) and stops the driver.
    void StopPort();

    PortDriver& Driver() { return driver_; }

private:
    PortDriver& driver_;

public:
    BusLink link;
    ChipProtocol chip;
    HexScanner scanner;
    Commands commands;
};

}  // namespace pelicoro
