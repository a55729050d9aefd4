#include "ports/PortRegistry.h"

#include <stdexcept>

#include "link/NativePortDriver.h"
#include "link/ParallelPortLink.h"
#include "link/PortAddress.h"
#include "ports/I2cDevPorts.h"
#include "ports/SimulatorFinish.h"

namespace pelicoro {

namespace {

constexpr std::string_view kLptNames[3] = {"lpt1", "lpt2", "lpt3"};
constexpr std::string_view kLptAddrs[3] = {kPortLpt1, kPortLpt2, kPortLpt3};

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
        return std::make_unique<OpenedParallelPort>(MakeNativePortDriver(PortBase(port_addr)),
                                                    nullptr, port_addr, clock);
    }
    auto pc = std::make_unique<sim::SimulatedPc>(clock, request.sim);
    sim::SimulatedPc* simulator = pc.get();
    return std::make_unique<OpenedParallelPort>(std::move(pc), simulator, port_addr, clock);
}

}  // namespace

const std::vector<PortKind>& PortKinds() {
    static const std::vector<PortKind> kinds = [] {
        std::vector<PortKind> all = {{"parallel port", ParseLpt, OpenLpt}};
        for (const PortKind& kind : I2cDevPortKinds())
            all.push_back(kind);
        return all;
    }();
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
    for (const PortListing& adapter : ListI2cDevPorts())
        out.push_back(adapter);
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
