// SPDX-License-Identifier: GPL-2.0-or-later
#include "ports/SerialPorts.h"

#include "console/Text.h"
#include "link/SerialLink.h"
#include "link/SerialPort.h"
#include "pins/ModemPinLine.h"
#include "ports/PortPins.h"

namespace pelicoro {

namespace {

constexpr std::string_view kDevicePrefix = "\\\\.\\";
constexpr unsigned kHighestPort = 256;

// The rate is chosen before the port opens: no bus clock to set or estimate. The chip's pins
// may be on DTR and RTS; Windows has no GPIO lines.
class OpenedSerialPort final : public OpenedPort {
public:
    OpenedSerialPort(const std::string& port, std::uint32_t baud, Clock& clock,
                     SerialSystem& system, PinRequest pins)
        : link_(port, baud, clock, system), pins_(std::move(pins)) {}

    PinDriver* Pins() override { return pins_.Driver(); }
    const PinRequest& PinsNamed() const override { return pins_.Request(); }
    PinStatus HoldPins() override {
        PinLineMakers makers;
        makers.modem_line = [this](const PinSpec& pin_spec, PinStatus&) {
            return std::make_unique<ModemPinLine>(pin_spec, link_.transport.Port());
        };
        return pins_.Hold(makers, link_.transport.DevicePath());
    }

    Link& GetLink() override { return link_; }
    PortControls Controls() const override {
        PortControls controls;
        controls.baud = true;
        return controls;
    }

private:
    SerialLink link_;
    HeldPins pins_;  // after the link whose port its modem lines are
};

// "COM1" to "COM256" in any case, also as "\\.\COM3": the port as "COM3". A leading zero
// names no port Windows has.
std::optional<std::string> ParseCom(std::string_view text) {
    if (text.substr(0, kDevicePrefix.size()) == kDevicePrefix)
        text.remove_prefix(kDevicePrefix.size());
    if (text.size() < 4 || text.size() > 6)
        return std::nullopt;
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    if (upper(text[0]) != 'C' || upper(text[1]) != 'O' || upper(text[2]) != 'M' || text[3] == '0')
        return std::nullopt;
    unsigned number = 0;
    for (char c : text.substr(3)) {
        if (c < '0' || c > '9')
            return std::nullopt;
        number = number * 10 + static_cast<unsigned>(c - '0');
    }
    if (number < 1 || number > kHighestPort)
        return std::nullopt;
    return "COM" + std::to_string(number);
}

PortOpening OpenCom(const std::string& port, const PortRequest& request, Clock& clock) {
    // The simulated UART loader stands behind a Linux terminal's calls alone.
    if (request.simulate) {
        return PortOpening(SimulatorFailure(
            Tr("Windows 上没有模拟的串口 %1：要在模拟器上试 UART 下载，请在 Linux 上运行；要用"
               "真实的串口，请去掉 --simulate",
               {port})));
    }
    return std::make_unique<OpenedSerialPort>(port, request.baud, clock, DefaultSerialSystem(),
                                              request.pins);
}

}  // namespace

std::vector<PortKind> SerialPortKinds() {
    return {{"serial", ParseCom, OpenCom, KernelKind::Uart}};
}

std::unique_ptr<OpenedPort> OpenSerialPortOn(SerialSystem& system, const std::string& path,
                                             std::uint32_t baud, Clock& clock,
                                             const PinRequest& pins, GpioSystem* /*gpio*/) {
    return std::make_unique<OpenedSerialPort>(path, baud, clock, system, pins);
}

}  // namespace pelicoro
