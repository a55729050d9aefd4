// SPDX-License-Identifier: GPL-2.0-or-later
#include "ports/SerialPorts.h"

#include "link/SerialLink.h"
#include "link/SerialPort.h"
#include "pins/ModemPinLine.h"
#include "ports/PortPins.h"
#include "ports/SimulatorOptions.h"
#include "sim/SimulatedSerialPort.h"

#include <stdexcept>

namespace pelicoro {

namespace {

constexpr std::string_view kDevPrefix = "/dev/";
constexpr std::string_view kTtyName = "tty";

// The rate is chosen before the port opens: no bus clock to set or estimate.
class OpenedSerialPort final : public OpenedPort, private SimulatorControls {
public:
    OpenedSerialPort(const std::string& path, std::uint32_t baud, Clock& clock,
                     SerialSystem& system, PinRequest pins, GpioSystem* gpio)
        : link_(path, baud, clock, system), gpio_(gpio), pins_(std::move(pins)) {}
    OpenedSerialPort(std::unique_ptr<sim::SimulatedSerialPort> simulated, const std::string& path,
                     std::uint32_t baud, Clock& clock, PinRequest pins)
        : simulated_(std::move(simulated)),
          link_(path, baud, clock, *simulated_),
          gpio_(simulated_->Gpio()),
          pins_(std::move(pins)) {}

    PinDriver* Pins() override { return pins_.Driver(); }
    const PinRequest& PinsNamed() const override { return pins_.Request(); }
    PinStatus HoldPins() override {
        PinLineMakers makers;
        makers.modem_line = [this](const PinSpec& pin_spec, PinStatus&) {
            return std::make_unique<ModemPinLine>(pin_spec, link_.transport.Port());
        };
        makers.gpio_line = GpioLineMaker(gpio_);
        return pins_.Hold(makers, link_.transport.DevicePath());
    }

    Link& GetLink() override { return link_; }
    PortControls Controls() const override {
        PortControls controls;
        controls.baud = true;
        return controls;
    }
    SimulatorControls* Simulator() override { return simulated_ != nullptr ? this : nullptr; }
    std::vector<std::string> Finish() override {
        return simulated_ ? simulated_->Finish() : std::vector<std::string>{};
    }

private:
    void PressReset() override { simulated_->ResetChip(); }

    std::unique_ptr<sim::SimulatedSerialPort> simulated_;  // before the link that uses it
    SerialLink link_;
    GpioSystem* gpio_;
    HeldPins pins_;  // after the link whose port its modem lines are
};

// The characters a device path is taken with: those udev and the kernel use in node and
// by-id names. Others (spaces, control characters) are no port the user meant.
bool IsPathCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
           c == '.' || c == '_' || c == '-' || c == ':' || c == '+' || c == '@';
}

// Any absolute path is tried as a terminal device (opening it says when it is none), but
// for the I2C adapters' names, which are refused as I2C names; a bare "ttyXXX" is the node
// of that name in /dev.
std::optional<std::string> ParseSerial(std::string_view text) {
    constexpr std::size_t kLongestPath = 255;
    if (text.empty() || text.size() > kLongestPath)
        return std::nullopt;
    for (char c : text) {
        if (!IsPathCharacter(c))
            return std::nullopt;
    }
    if (text.front() == '/') {
        if (text.size() == 1 || text.substr(0, 9) == "/dev/i2c-" || text.back() == '/')
            return std::nullopt;
        return std::string(text);
    }
    if (text.substr(0, kTtyName.size()) == kTtyName && text.size() > kTtyName.size() &&
        text.find('/') == std::string_view::npos)
        return std::string(kDevPrefix) + std::string(text);
    return std::nullopt;
}

PortOpening OpenSerial(const std::string& port, const PortRequest& request, Clock& clock) {
    if (request.simulate) {
        // The simulated board's UART loader behind a simulated serial port of that name.
        const sim::SimOptions options = SimulatorOptions(request);
        sim::SimSerialPortOptions serial;
        serial.device = port;
        std::unique_ptr<sim::SimulatedSerialPort> simulated;
        try {
            simulated = std::make_unique<sim::SimulatedSerialPort>(clock, options, serial);
        } catch (const std::runtime_error& e) {
            return PortOpening(SimulatorFailure(e.what()));
        }
        return std::make_unique<OpenedSerialPort>(std::move(simulated), port, request.baud, clock,
                                                  request.pins);
    }
    return std::make_unique<OpenedSerialPort>(port, request.baud, clock, DefaultSerialSystem(),
                                              request.pins, MachineGpio());
}

}  // namespace

std::vector<PortKind> SerialPortKinds() {
    return {{"serial", ParseSerial, OpenSerial, KernelKind::Uart}};
}

std::unique_ptr<OpenedPort> OpenSerialPortOn(SerialSystem& system, const std::string& path,
                                             std::uint32_t baud, Clock& clock,
                                             const PinRequest& pins, GpioSystem* gpio) {
    return std::make_unique<OpenedSerialPort>(path, baud, clock, system, pins, gpio);
}

}  // namespace pelicoro
