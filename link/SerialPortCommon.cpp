// SPDX-License-Identifier: GPL-2.0-or-later
// What a serial port is on every system: the POSIX and the Windows port share these.
#include "link/SerialPort.h"

namespace pelicoro {

bool IsPortFailure(SerialError error) {
    return error == SerialError::Unplugged || error == SerialError::Failed ||
           error == SerialError::NotOpen;
}

std::int64_t SerialWireTimeUs(std::size_t bytes, std::uint32_t baud) {
    if (baud == 0)
        return 0;
    const std::int64_t bits = static_cast<std::int64_t>(bytes) * 10;
    return (bits * 1000000 + baud - 1) / baud;
}

const std::vector<std::uint32_t>& CommonBaudRates() {
    static const std::vector<std::uint32_t> rates = {1200,  2400,  4800,  9600,
                                                     19200, 38400, 57600, 115200};
    return rates;
}

}  // namespace pelicoro
