#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "link/Clock.h"
#include "link/I2CTransport.h"
#include "link/PortDriver.h"

namespace pelicoro {

// A port access failed inside a line step. It ends the running command; the command's
// entry shows the port message once and the program closes.
class PortFailure : public std::runtime_error {
public:
    PortFailure() : std::runtime_error("parallel port access failed") {}
};

// SCL and SDA bit-banged through the parallel port's data register (bit 7 pulls SCL low,
// bit 6 pulls SDA low) with SDA read back on bit 6 and SCL on bit 5 of the status register.
//
// A chip may hold SCL low (clock stretching) while it fetches its next byte or stores the
// one it took. SCL is read back only where that happens: when SCL is released for the
// first bit of a byte, for each acknowledge clock, and for the STOP that follows a byte the
// chip acknowledged. Where an SDA sample follows the release anyway, its status read shows
// SCL too and costs nothing extra. Everywhere else a line step touches the data register
// alone.
class BusLink final : public I2CTransport {
public:
    static constexpr std::uint8_t kSclBit = 0x80;
    static constexpr std::uint8_t kSdaBit = 0x40;
    static constexpr std::uint8_t kSdaSenseBit = 0x40;
    static constexpr std::uint8_t kSclSenseBit = 0x20;
    // How long the chip may hold SCL low before the transaction is given up as not
    // acknowledged. The download kernel stretches for some microseconds per byte; a few
    // milliseconds is far past that and still short against the reply read's retries.
    static constexpr std::int32_t kStretchTimeoutUs = 5000;
    // Time between two looks at a held SCL.
    static constexpr std::int32_t kStretchPollUs = 1;

    BusLink(PortDriver& driver, Clock& clock) : driver_(driver), clock_(clock) {}

    // Shared link state. PortAddr is turned into a base address at every access.
    std::string PortAddr = "&H378";
    std::int32_t DelayTime = 0;
    std::int16_t SDA = 0;  // -1 when SDA was last sampled high, 0 when low

    void SclHigh();
    void SclLow();
    void SdaHigh();
    void SdaLow();
    void ReadSda();

    void BusDelay() override;
    void Pause(std::int32_t ms) override;
    void SetDelayTime(std::int32_t delay) override { DelayTime = delay; }
    Clock& BusClock() override { return clock_; }

    bool I2CWrite(std::uint8_t address, const std::uint8_t* buffer, std::uint8_t count) override;
    bool I2CRead(std::uint8_t address, std::uint8_t* buffer, std::uint8_t count) override;

    PortDriver& Driver() { return driver_; }

    // Once a port access has failed, every further step fails at once without touching
    // the port, so nothing more reaches the bus.
    bool PortFailed() const { return port_failed_; }

    // Counters for tests and benchmarks: line steps begun, and empty delay steps run (with
    // DelayTime 0 every BusDelay is one step, so DelaySteps counts the delays).
    std::uint64_t LineSteps() const { return line_steps_; }
    std::uint64_t DelaySteps() const { return delay_steps_; }
    // Times SCL was found held low by the chip, and times the wait for it ran out.
    std::uint64_t Stretches() const { return stretches_; }
    std::uint64_t StretchTimeouts() const { return stretch_timeouts_; }

private:
    void LineStep(std::uint8_t clear_mask, std::uint8_t set_bits);
    [[noreturn]] void Fail();
    std::uint32_t ReadStatus();
    bool AwaitScl();
    bool WaitForScl();
    bool SampleAfterScl();
    bool Abandon();
    bool AckClock();
    void ClockOutBit(bool one);
    bool SendByte(std::uint8_t value, int lowest_bit);
    void Stop();

    PortDriver& driver_;
    Clock& clock_;
    bool port_failed_ = false;
    std::uint64_t line_steps_ = 0;
    std::uint64_t delay_steps_ = 0;
    std::uint64_t stretches_ = 0;
    std::uint64_t stretch_timeouts_ = 0;
    std::uint32_t last_status_ = 0;  // what the last SDA sample read
};

}  // namespace pelicoro
