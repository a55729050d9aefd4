#include "ports/PortRegistry.h"

#include <stdexcept>

#include "link/I2cDevLink.h"
#include "link/ParallelPortLink.h"
#include "link/PortAddress.h"
#include "link/PpdevPortDriver.h"
#include "sim/SimulatedI2cAdapter.h"

namespace pelicoro {

namespace {

constexpr std::string_view kLptNames[3] = {"lpt1", "lpt2", "lpt3"};
constexpr std::string_view kLptAddrs[3] = {kPortLpt1, kPortLpt2, kPortLpt3};
constexpr std::string_view kI2cDevPrefix = "/dev/";
constexpr std::string_view kI2cName = "i2c-";

template <class Simulator>
std::vector<std::string> FinishSimulator(Simulator& simulator) {
    std::vector<std::string> problems;
    std::string reason;
    if (!simulator.SaveFlash(&reason))
        problems.push_back(reason);
    if (!simulator.CloseTrace(&reason))
        problems.push_back(reason);
    return problems;
}

class OpenedParallelPort final : public OpenedPort {
public:
    OpenedParallelPort(std::unique_ptr<PortDriver> driver, sim::SimulatedPc* simulator,
                       const std::string& port_addr, Clock& clock)
        : driver_(std::move(driver)), simulator_(simulator), link_(*driver_, clock) {
        link_.lines.PortAddr = port_addr;
    }
    // Over a driver owned elsewhere.
    OpenedParallelPort(PortDriver& driver, const std::string& port_addr, Clock& clock)
        : simulator_(nullptr), link_(driver, clock) {
        link_.lines.PortAddr = port_addr;
    }

    Link& GetLink() override { return link_; }
    BitBangI2C* Engine() override { return &link_.bus; }
    ParallelPortLink* ParallelLink() override { return &link_; }
    void ResetSimulatedChip() override {
        if (simulator_ != nullptr)
            simulator_->ResetChip();
    }
    bool Simulated() const override { return simulator_ != nullptr; }
    std::vector<std::string> Finish() override {
        return simulator_ != nullptr ? FinishSimulator(*simulator_) : std::vector<std::string>{};
    }

private:
    std::unique_ptr<PortDriver> driver_;
    sim::SimulatedPc* simulator_;
    ParallelPortLink link_;
};

std::optional<std::string> ParseLpt(std::string_view text) {
    for (std::string_view name : kLptNames) {
        if (text == name)
            return std::string(name);
    }
    return std::nullopt;
}

std::unique_ptr<OpenedPort> OpenLpt(const std::string& port, const PortRequest& request,
                                    Clock& clock) {
    const std::string port_addr = *PortAddrOf(port);
    if (!request.simulate) {
        return std::make_unique<OpenedParallelPort>(
            std::make_unique<PpdevPortDriver>(PortBase(port_addr)), nullptr, port_addr, clock);
    }
    auto pc = std::make_unique<sim::SimulatedPc>(clock, request.sim);
    sim::SimulatedPc* simulator = pc.get();
    return std::make_unique<OpenedParallelPort>(std::move(pc), simulator, port_addr, clock);
}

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

const std::vector<PortKind>& PortKinds() {
    static const std::vector<PortKind> kinds = {
        {"parallel port", ParseLpt, OpenLpt},
        {"i2c-dev", ParseI2cDev, OpenI2cDev},
    };
    return kinds;
}

std::optional<std::string> CanonicalPort(std::string_view text) {
    for (const PortKind& kind : PortKinds()) {
        if (auto port = kind.parse(text))
            return port;
    }
    return std::nullopt;
}

std::unique_ptr<OpenedPort> OpenPort(const PortRequest& request, Clock& clock) {
    for (const PortKind& kind : PortKinds()) {
        if (auto port = kind.parse(request.port))
            return kind.open(*port, request, clock);
    }
    throw std::runtime_error("no such port: " + request.port);
}

std::unique_ptr<OpenedPort> OpenParallelPortOn(PortDriver& driver, const std::string& port,
                                               Clock& clock) {
    const std::optional<std::string> port_addr = PortAddrOf(port);
    if (!port_addr)
        throw std::runtime_error("not a parallel port: " + port);
    return std::make_unique<OpenedParallelPort>(driver, *port_addr, clock);
}

std::vector<PortListing> ListPorts() {
    std::vector<PortListing> out;
    for (int i = 0; i < 3; ++i) {
        out.push_back({std::string(kLptNames[i]),
                       "parallel port at 0x" + std::string(kLptAddrs[i].substr(2))});
    }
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

std::optional<std::string> PortAddrOf(std::string_view port) {
    for (int i = 0; i < 3; ++i) {
        if (port == kLptNames[i])
            return std::string(kLptAddrs[i]);
    }
    return std::nullopt;
}

}  // namespace pelicoro
