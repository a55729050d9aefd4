// SPDX-License-Identifier: GPL-2.0-or-later
#include "ports/ParallelPorts.h"

#include <stdexcept>

#include "link/NativePortDriver.h"
#include "link/ParallelPortLink.h"
#include "link/PortAddress.h"
#include "pins/DataBitPinLine.h"
#include "ports/ParallelPortTable.h"
#include "ports/PortPins.h"
#include "ports/SimulatorOptions.h"
#include "sim/SimulatedPc.h"

namespace pelicoro {

namespace {

// D0..D5 of the link's data register for the chip's pins: a read-modify-write through the
// port's driver at the address the link drives, bits 6 and 7 (SDA, SCL) written back as
// read. It never throws, so that the pins can be put back after the port failed.
class LinkDataBits final : public DataRegisterBits {
public:
    explicit LinkDataBits(ParallelPortLink& link) : link_(link) {}

    bool WriteBits(std::uint8_t mask, std::uint8_t values) override {
        mask &= kPinBits;
        if (link_.lines.PortFailed())
            return false;
        const std::uint16_t base = PortBase(link_.lines.PortAddr);
        std::uint32_t v = 0;
        if (!link_.Driver().GetPortVal(base, &v, 1))
            return false;
        const std::uint32_t next = (v & ~std::uint32_t{mask} & 0xFF) | (values & mask);
        return link_.Driver().SetPortVal(base, next, 1);
    }
    void SetShutdownBits(std::uint8_t mask, std::uint8_t values) override {
        mask &= kPinBits;
        mask_ |= mask;
        values_ = static_cast<std::uint8_t>((values_ & ~mask) | (values & mask));
        link_.SetDataResting(ShutdownDataValue(mask_, values_));
    }

private:
    ParallelPortLink& link_;
    std::uint8_t mask_ = 0;
    std::uint8_t values_ = 0;
};

class OpenedParallelPort final : public OpenedPort, private SimulatorControls, private LineProbe {
public:
    // Over a driver of its own (simulator: the same driver, when it is the simulated PC),
    // or, with owned null, over one kept elsewhere.
    OpenedParallelPort(std::unique_ptr<PortDriver> owned, PortDriver& driver,
                       sim::SimulatedPc* simulator, std::string_view address, Clock& clock,
                       BusMeasure measure, PinRequest pins, GpioSystem* gpio)
        : owned_(std::move(owned)),
          simulator_(simulator),
          clock_(clock),
          measure_(std::move(measure)),
          link_(driver, clock),
          data_bits_(link_),
          gpio_(gpio),
          pins_(std::move(pins)) {
        link_.lines.PortAddr = std::string(address);
    }

    PinDriver* Pins() override { return pins_.Driver(); }
    const PinRequest& PinsNamed() const override { return pins_.Request(); }
    PinStatus HoldPins() override {
        PinLineMakers makers;
        makers.data_bit = [this](const PinSpec& pin_spec, PinStatus&) {
            return std::make_unique<DataBitPinLine>(pin_spec, data_bits_);
        };
        makers.gpio_line = GpioLineMaker(gpio_);
        const ParallelPortEntry* entry = ParallelPortAt(link_.lines.PortAddr);
        return pins_.Hold(makers, entry != nullptr ? std::string(entry->port) : "lpt");
    }

    Link& GetLink() override { return link_; }
    PortControls Controls() const override { return {true}; }
    bool MoveTo(const std::string& port) override {
        const ParallelPortEntry* entry = ParallelPortNamed(port);
        if (entry == nullptr)
            return false;
        link_.lines.PortAddr = std::string(entry->address);
        return true;
    }
    void MeasureSpeed() override { costs_ = measure_(link_.bus, clock_); }
    std::optional<SclEstimate> EstimateScl(std::int32_t position) const override {
        if (!costs_)
            return std::nullopt;
        const double hz = EstimateSclHz(*costs_, DelayForSpeed(position));
        return SclEstimate{hz, SclFrequencyText(hz)};
    }
    LineProbe* Lines() override { return this; }
    SimulatorControls* Simulator() override { return simulator_ != nullptr ? this : nullptr; }
    std::vector<std::string> Finish() override {
        return simulator_ != nullptr ? simulator_->Finish() : std::vector<std::string>{};
    }

private:
    void PressReset() override { simulator_->ResetChip(); }
    void SetScl(bool high) override { high ? link_.bus.SclHigh() : link_.bus.SclLow(); }
    void SetSda(bool high) override { high ? link_.bus.SdaHigh() : link_.bus.SdaLow(); }
    LineProbe::Levels Read() override {
        const I2CLines::Levels levels = link_.lines.Read();
        return {levels.scl, levels.sda};
    }

    std::unique_ptr<PortDriver> owned_;  // before the link that uses it
    sim::SimulatedPc* simulator_;
    Clock& clock_;
    BusMeasure measure_;
    std::optional<BusCosts> costs_;
    ParallelPortLink link_;
    LinkDataBits data_bits_;
    GpioSystem* gpio_;
    HeldPins pins_;  // after the link and the data bits its lines use
};

std::optional<std::string> ParseLpt(std::string_view text) {
    if (const ParallelPortEntry* entry = ParallelPortNamed(text))
        return std::string(entry->port);
    return std::nullopt;
}

PortOpening OpenLpt(const std::string& port, const PortRequest& request, Clock& clock) {
    const std::string_view address = ParallelPortNamed(port)->address;
    if (!request.simulate) {
        std::unique_ptr<PortDriver> driver = MakeNativePortDriver(PortBase(address));
        PortDriver& used = *driver;
        return std::make_unique<OpenedParallelPort>(std::move(driver), used, nullptr, address,
                                                    clock, MeasureBusCosts, request.pins,
                                                    MachineGpio());
    }
    sim::SimOptions options = SimulatorOptions(request);
    options.adapter_base = PortBase(ParallelPortNamed(kSimulatedAdapterPort)->address);
    std::unique_ptr<sim::SimulatedPc> pc;
    try {
        pc = std::make_unique<sim::SimulatedPc>(clock, options);
    } catch (const std::runtime_error& e) {
        return PortOpening(SimulatorFailure(e.what()));
    }
    sim::SimulatedPc* simulator = pc.get();
    GpioSystem* gpio = simulator->Gpio();
    return std::make_unique<OpenedParallelPort>(std::move(pc), *simulator, simulator, address,
                                                clock, MeasureBusCosts, request.pins, gpio);
}

}  // namespace

PortKind ParallelPortKind() {
    return {"parallel port", ParseLpt, OpenLpt};
}

std::unique_ptr<OpenedPort> OpenParallelPortOn(PortDriver& driver, const std::string& port,
                                               Clock& clock, BusMeasure measure,
                                               const PinRequest& pins, GpioSystem* gpio) {
    const ParallelPortEntry* entry = ParallelPortNamed(port);
    if (entry == nullptr)
        throw std::invalid_argument("not a parallel port: " + port);
    return std::make_unique<OpenedParallelPort>(nullptr, driver, nullptr, entry->address, clock,
                                                std::move(measure), pins, gpio);
}

}  // namespace pelicoro
