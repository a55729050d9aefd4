// SPDX-License-Identifier: GPL-2.0-or-later
#include "ports/PortKind.h"

#include "console/Text.h"
#include "ports/SimulatorOptions.h"

namespace pelicoro {

Link::StartResult SimulatorFailure(const std::string& reason) {
    Link::StartResult result;
    result.kind = Link::StartResult::Kind::Refused;
    result.message = Tr("模拟器无法启动：");
    result.title = kAppTitle;
    result.reason = reason;
    result.name = Tr("模拟器");
    return result;
}

sim::SimOptions SimulatorOptions(const PortRequest& request) {
    sim::SimOptions options;
    options.flash_file = request.sim.flash_file;
    options.trace_file = request.sim.trace_file;
    options.reset_wire = request.pins.reset;
    options.bm_wire = request.pins.bm;
    return options;
}

Link::StartResult NoSuchPort(const std::string& port) {
    Link::StartResult result;
    result.kind = Link::StartResult::Kind::Refused;
    result.message = Tr("没有这个端口：");
    result.title = kAppTitle;
    result.reason = port;
    result.name = Tr("端口");
    return result;
}

}  // namespace pelicoro
