// SPDX-License-Identifier: GPL-2.0-or-later
#include "ports/I2cDevPorts.h"

#include <stdexcept>

#include "link/I2cDevLink.h"
#include "ports/PortPins.h"
#include "ports/SimulatorOptions.h"
#include "sim/SimulatedI2cAdapter.h"

namespace pelicoro {

namespace {

constexpr std::string_view kI2cDevPrefix = "/dev/";
constexpr std::string_view kI2cName = "i2c-";

// The adapter makes the bus clock: no speed to set or estimate.
class OpenedI2cDevPort final : public OpenedPort, private SimulatorControls {
public:
    OpenedI2cDevPort(const std::string& path, Clock& clock, I2cDevSystem& system, PinRequest pins,
                     GpioSystem* gpio)
        : path_(path), link_(path, clock, system), gpio_(gpio), pins_(std::move(pins)) {}
    OpenedI2cDevPort(std::unique_ptr<sim::SimulatedI2cAdapter> adapter, const std::string& path,
                     Clock& clock, PinRequest pins)
        : adapter_(std::move(adapter)),
          path_(path),
          link_(path, clock, *adapter_),
          gpio_(adapter_->Gpio()),
          pins_(std::move(pins)) {}

    // An I2C adapter has no lines of its own for the pins: GPIO lines beside it.
    PinDriver* Pins() override { return pins_.Driver(); }
    const PinRequest& PinsNamed() const override { return pins_.Request(); }
    PinStatus HoldPins() override {
        PinLineMakers makers;
        makers.gpio_line = GpioLineMaker(gpio_);
        return pins_.Hold(makers, path_);
    }

    Link& GetLink() override { return link_; }
    SimulatorControls* Simulator() override { return adapter_ != nullptr ? this : nullptr; }
    std::vector<std::string> Finish() override {
        return adapter_ ? adapter_->Finish() : std::vector<std::string>{};
    }

private:
    void PressReset() override { adapter_->ResetChip(); }

    std::unique_ptr<sim::SimulatedI2cAdapter> adapter_;  // before the link that uses it
    std::string path_;
    I2cDevLink link_;
    GpioSystem* gpio_;
    HeldPins pins_;
};

// "/dev/i2c-N" or "i2c-N", N decimal digits and nothing after them.
std::optional<std::string> ParseI2cDev(std::string_view text) {
    if (text.substr(0, kI2cDevPrefix.size()) == kI2cDevPrefix)
        text.remove_prefix(kI2cDevPrefix.size());
    if (text.substr(0, kI2cName.size()) != kI2cName)
        return std::nullopt;
    const std::string_view digits = text.substr(kI2cName.size());
    if (digits.empty() || digits.size() > 6 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    return std::string(kI2cDevPrefix) + std::string(text);
}

PortOpening OpenI2cDev(const std::string& port, const PortRequest& request, Clock& clock) {
    if (!request.simulate) {
        return std::make_unique<OpenedI2cDevPort>(port, clock, DefaultI2cDevSystem(), request.pins,
                                                  MachineGpio());
    }
    // The simulated adapter is the one the user named, with the chip on its bus.
    const sim::SimOptions options = SimulatorOptions(request);
    sim::SimI2cAdapterOptions adapter;
    adapter.device = port;
    std::unique_ptr<sim::SimulatedI2cAdapter> simulated;
    try {
        simulated = std::make_unique<sim::SimulatedI2cAdapter>(clock, options, adapter);
    } catch (const std::runtime_error& e) {
        return PortOpening(SimulatorFailure(e.what()));
    }
    return std::make_unique<OpenedI2cDevPort>(std::move(simulated), port, clock, request.pins);
}

}  // namespace

std::vector<PortKind> I2cDevPortKinds() {
    return {{"i2c-dev", ParseI2cDev, OpenI2cDev}};
}

std::vector<PortListing> ListI2cDevPorts() {
    std::vector<PortListing> out;
    for (const I2cAdapterInfo& adapter : ListI2cAdapters()) {
        std::string description = "I2C adapter";
        if (!adapter.name.empty())
            description += ": " + adapter.name;
        if (!adapter.dev_interface)
            description += " (no device node: sudo modprobe i2c-dev)";
        out.push_back({adapter.path, description, "i2c"});
    }
    return out;
}

std::unique_ptr<OpenedPort> OpenI2cDevPortOn(I2cDevSystem& system, const std::string& path,
                                             Clock& clock, const PinRequest& pins,
                                             GpioSystem* gpio) {
    return std::make_unique<OpenedI2cDevPort>(path, clock, system, pins, gpio);
}

}  // namespace pelicoro
