#include "operations/Programmer.h"

#include "link/PortAddress.h"

namespace pelicoro {

Programmer::StartResult Programmer::StartPort() {
    if (!driver_.InitializeWinIo())
        return StartResult::DriverFailed;
    const bool control_ok = driver_.SetPortVal(
        static_cast<std::uint16_t>(PortBase(link.PortAddr) + 2), kControlWorking, 1);
    link.SclHigh();
    link.SdaHigh();
    return control_ok ? StartResult::Ok : StartResult::ControlWriteFailed;
}

void Programmer::StopPort() {
    driver_.SetPortVal(static_cast<std::uint16_t>(PortBase(link.PortAddr) + 2), kControlResting, 1);
    driver_.SetPortVal(PortBase(link.PortAddr), kDataResting, 1);
    driver_.ShutdownWinIo();
}

}  // namespace pelicoro
