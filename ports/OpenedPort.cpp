// SPDX-License-Identifier: GPL-2.0-or-later
#include "ports/OpenedPort.h"

#include "ports/PortPins.h"

namespace pelicoro {

const PinRequest& OpenedPort::PinsNamed() const {
    static const PinRequest kNone;
    return kNone;
}

Link::StartResult StartPort(OpenedPort& port, Console& console) {
    Link::StartResult result = port.GetLink().Start();
    if (result.kind == Link::StartResult::Kind::Refused)
        return result;
    if (result.kind == Link::StartResult::Kind::Warned)
        console.ShowMessage(result.message, MessageIcon::Error, result.title);
    if (const PinStatus pins = port.HoldPins(); !pins) {
        port.GetLink().Stop();
        return PinsRefused(pins.reason);
    }
    return result;
}

}  // namespace pelicoro
