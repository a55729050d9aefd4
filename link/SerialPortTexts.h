// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// The outcomes both serial ports (termios and Win32) report alike, with the same text for
// the user, so the two say every shared failure in one wording. Only the two ports use these.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "link/SerialPort.h"

namespace pelicoro {

// Whether a device that settled on actual when asked for baud runs near enough to it for a
// UART on the far end; 0, a rate the device does not tell, is never near.
bool SerialRateNear(std::uint32_t actual, std::uint32_t baud);

// "（open: No such file or directory）": the call that failed and the system's reason, for
// the detail place of the texts below.
std::string SerialDetail(const char* call, const std::string& reason);

SerialStatus SerialNotOpen(const std::string& path);
// The device refuses baud, or (with actual) settled on a rate too far from it.
SerialStatus SerialRateRefused(const std::string& path, std::uint32_t baud);
SerialStatus SerialRateSetOtherwise(const std::string& path, std::uint32_t baud,
                                    std::uint32_t actual);
SerialStatus SerialRawModeRefused(const std::string& path);
// Only done of count bytes went (or came) before timeout_ms passed.
SerialStatus SerialWriteTimedOut(const std::string& path, std::int32_t timeout_ms, std::size_t done,
                                 std::size_t count);
SerialStatus SerialReadTimedOut(const std::string& path, std::int32_t timeout_ms,
                                std::size_t received, std::size_t count);
// The texts below take a SerialDetail (or an empty string) for detail.
SerialStatus SerialUnplugged(const std::string& path, const std::string& detail);
SerialStatus SerialNoModemLines(const std::string& path, const std::string& detail);
SerialStatus SerialUseFailed(const std::string& path, const std::string& detail);
SerialStatus SerialCannotOpen(const std::string& path, const std::string& detail);
// No port by that name; found are the ports there are, named in the text for the user.
SerialStatus SerialNoSuchPort(const std::string& path, const std::string& detail,
                              const std::vector<SerialPortInfo>& found);

}  // namespace pelicoro
