// SPDX-License-Identifier: GPL-2.0-or-later
#include "link/ParallelPortLink.h"

#include "console/Text.h"
#include "link/PortAddress.h"

namespace pelicoro {

Link::StartResult ParallelPortLink::Start() {
    PortDriver& driver = Driver();
    driver.PreferPort(PortBase(lines.PortAddr));
    StartResult result;
    result.name = Tr("并口");
    if (!driver.InitializeWinIo()) {
        result.kind = StartResult::Kind::Refused;
        result.message = Tr("初始化并口失败！");
        result.title = Tr("并口错误");
        result.reason = driver.FailureReason();
        return result;
    }
    const bool control_ok = driver.SetPortVal(
        static_cast<std::uint16_t>(PortBase(lines.PortAddr) + 2), kControlWorking, 1);
    bus.SclHigh();
    bus.SdaHigh();
    if (!control_ok) {
        result.kind = StartResult::Kind::Warned;
        result.message = Tr("并口错误！");
        result.title = Tr("错误");
    }
    return result;
}

void ParallelPortLink::Stop() {
    PortDriver& driver = Driver();
    driver.SetPortVal(static_cast<std::uint16_t>(PortBase(lines.PortAddr) + 2), kControlResting, 1);
    driver.SetPortVal(PortBase(lines.PortAddr), data_resting_, 1);
    driver.ShutdownWinIo();
}

}  // namespace pelicoro
