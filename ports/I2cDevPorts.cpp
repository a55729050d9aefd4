#include "ports/I2cDevPorts.h"

#include "link/I2cDevLink.h"
#include "ports/SimulatorFinish.h"
#include "sim/SimulatedI2cAdapter.h"

namespace pelicoro {

namespace {

constexpr std::string_view kI2cDevPrefix = "/dev/";
constexpr std::string_view kI2cName = "i2c-";

class OpenedI2cDevPort final : public OpenedPort {
public:
    OpenedI2cDevPort(const std::string& path, Clock& clock) : link_(path, clock) {}
    OpenedI2cDevPort(std::unique_ptr<sim::SimulatedI2cAdapter> adapter, const std::string& path,
                     Clock& clock)
        : adapter_(std::move(adapter)), link_(path, clock, *adapter_) {}

    Link& GetLink() override { return link_; }
    void ResetSimulatedChip() override {
        if (adapter_)
            adapter_->ResetChip();
    }
    bool Simulated() const override { return adapter_ != nullptr; }
    std::vector<std::string> Finish() override {
        return adapter_ ? FinishSimulator(*adapter_) : std::vector<std::string>{};
    }

private:
    std::unique_ptr<sim::SimulatedI2cAdapter> adapter_;  // before the link that uses it
    I2cDevLink link_;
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

std::unique_ptr<OpenedPort> OpenI2cDev(const std::string& port, const PortRequest& request,
                                       Clock& clock) {
    if (!request.simulate)
        return std::make_unique<OpenedI2cDevPort>(port, clock);
    // The simulated adapter is the one the user named, with the chip on its bus.
    sim::SimI2cAdapterOptions adapter;
    adapter.device = port;
    auto simulated = std::make_unique<sim::SimulatedI2cAdapter>(clock, request.sim, adapter);
    return std::make_unique<OpenedI2cDevPort>(std::move(simulated), port, clock);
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
        out.push_back({adapter.path, description});
    }
    return out;
}

}  // namespace pelicoro
