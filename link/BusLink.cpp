#include "link/BusLink.h"

#include "link/PortAddress.h"

namespace pelicoro {

void BusLink::Fail() {
    port_failed_ = true;
    throw PortFailure();
}

void BusLink::LineStep(std::uint8_t clear_mask, std::uint8_t set_bits) {
    if (port_failed_)
        throw PortFailure();
    ++line_steps_;
    const std::uint16_t base = PortBase(PortAddr);
    std::uint32_t v = 0;
    if (!driver_.GetPortVal(base, &v, 1))
        Fail();
    const std::uint32_t next = (v & clear_mask) | set_bits;
    const bool written = driver_.SetPortVal(base, next, 1);
    BusDelay();
    if (!written)
        Fail();
}

void BusLink::SclHigh() {
    LineStep(0x7F, 0x00);
}
void BusLink::SclLow() {
    LineStep(0x7F, kSclBit);
}
void BusLink::SdaHigh() {
    LineStep(0xBF, 0x00);
}
void BusLink::SdaLow() {
    LineStep(0xBF, kSdaBit);
}

void BusLink::ReadSda() {
    if (port_failed_)
        throw PortFailure();
    const auto status = static_cast<std::uint16_t>(PortBase(PortAddr) + 1);
    std::uint32_t v = 0;
    if (!driver_.GetPortVal(status, &v, 1))
        Fail();
    SDA = (v & kSdaSenseBit) == kSdaSenseBit ? -1 : 0;
}

void BusLink::BusDelay() {
    // The wait is the count itself: every step is a volatile access, so the optimiser can
    // neither drop the loop nor fold it into one addition. The counter takes the loop's own
    // final index, so it reports the steps that really ran.
    const std::int64_t last = DelayTime;
    volatile std::int64_t i = 0;
    while (i <= last) {
        i = i + 1;
    }
    delay_steps_ += static_cast<std::uint64_t>(i);
}

void BusLink::Pause(std::int32_t ms) {
    clock_.SleepMs(ms);
}

void BusLink::ClockOutBit(bool one) {
    SclLow();
    if (one) {
        SdaHigh();
    } else {
        SdaLow();
    }
    SclHigh();
}

bool BusLink::AckClock() {
    SclLow();
    SdaHigh();
    SclHigh();
    ReadSda();
    return SDA == 0;
}

void BusLink::SendAddressBits(std::uint8_t address) {
    for (int bit = 7; bit >= 1; --bit)
        ClockOutBit(((address >> bit) & 1) != 0);
}

void BusLink::Stop() {
    SclLow();
    SdaLow();
    SclHigh();
    SdaHigh();
}

bool BusLink::I2CWrite(std::uint8_t address, const std::uint8_t* buffer, std::uint8_t count) {
    BusDelay();
    SdaLow();  // START: SCL is high here
    SendAddressBits(address);
    ClockOutBit(false);  // direction: write
    if (!AckClock())
        return false;
    for (unsigned k = 0; k < count; ++k) {
        for (int bit = 7; bit >= 0; --bit)
            ClockOutBit(((buffer[k] >> bit) & 1) != 0);
        if (!AckClock())
            return false;
    }
    Stop();
    return true;
}

bool BusLink::I2CRead(std::uint8_t address, std::uint8_t* buffer, std::uint8_t count) {
    SdaLow();  // START
    SendAddressBits(address);
    ClockOutBit(true);  // direction: read
    if (!AckClock()) {
        buffer[0] = 0;
        return false;
    }
    for (unsigned k = 0; k < count; ++k) {
        unsigned value = 0;
        for (int bit = 0; bit < 8; ++bit) {
            SclLow();
            SdaHigh();
            value *= 2;
            SclHigh();
            ReadSda();
            if (SDA == -1)
                value += 1;
        }
        buffer[k] = static_cast<std::uint8_t>(value);
        if (k + 1 < count) {
            SclLow();
            SdaLow();
            SclHigh();
        }
    }
    SclLow();  // not-acknowledge the last byte
    SdaHigh();
    SclHigh();
    Stop();
    buffer[count] = 0;
    return true;
}

}  // namespace pelicoro
