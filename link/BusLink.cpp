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

std::uint32_t BusLink::ReadStatus() {
    if (port_failed_)
        throw PortFailure();
    const auto status = static_cast<std::uint16_t>(PortBase(PortAddr) + 1);
    std::uint32_t v = 0;
    if (!driver_.GetPortVal(status, &v, 1))
        Fail();
    return v;
}

void BusLink::ReadSda() {
    last_status_ = ReadStatus();
    SDA = (last_status_ & kSdaSenseBit) == kSdaSenseBit ? -1 : 0;
}

// After SCL was released where the chip may hold it: true once it is high, false when the
// chip held it past the timeout.
bool BusLink::AwaitScl() {
    if ((ReadStatus() & kSclSenseBit) != 0)
        return true;
    return WaitForScl();
}

bool BusLink::WaitForScl() {
    ++stretches_;
    const std::int64_t start = clock_.NowUs();
    for (;;) {
        clock_.WaitUs(kStretchPollUs);
        if ((ReadStatus() & kSclSenseBit) != 0) {
            // The clock's high time begins only now.
            BusDelay();
            return true;
        }
        if (clock_.NowUs() - start >= kStretchTimeoutUs) {
            ++stretch_timeouts_;
            return false;
        }
    }
}

// An SDA sample right after SCL was released: the same status read shows whether SCL has
// risen; if the chip still holds it, wait and sample again.
bool BusLink::SampleAfterScl() {
    ReadSda();
    if ((last_status_ & kSclSenseBit) != 0)
        return true;
    if (!WaitForScl())
        return false;
    ReadSda();
    return true;
}

// The chip held SCL too long: end as if it had not acknowledged, with SDA released (SCL
// is already), and no STOP.
bool BusLink::Abandon() {
    SdaHigh();
    return false;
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
    // A chip that holds SCL past the timeout counts as not acknowledging.
    return SampleAfterScl() && SDA == 0;
}

// Bits 7 down to lowest_bit of value; the chip may still hold SCL when the first is
// clocked.
bool BusLink::SendByte(std::uint8_t value, int lowest_bit) {
    for (int bit = 7; bit >= lowest_bit; --bit) {
        ClockOutBit(((value >> bit) & 1) != 0);
        if (bit == 7 && !AwaitScl())
            return false;
    }
    return true;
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
    if (!SendByte(address, 1))
        return Abandon();
    ClockOutBit(false);  // direction: write
    if (!AckClock())
        return false;
    for (unsigned k = 0; k < count; ++k) {
        if (!SendByte(buffer[k], 0))
            return Abandon();
        if (!AckClock())
            return false;
    }
    // STOP, its SCL rise awaited: the chip may hold SCL while it stores the last byte.
    SclLow();
    SdaLow();
    SclHigh();
    if (!AwaitScl())
        return Abandon();
    SdaHigh();
    return true;
}

bool BusLink::I2CRead(std::uint8_t address, std::uint8_t* buffer, std::uint8_t count) {
    SdaLow();  // START
    if (!SendByte(address, 1)) {
        Abandon();
        buffer[0] = 0;
        return false;
    }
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
            // The chip may hold SCL before its byte's first bit while it fetches the byte.
            if (bit == 0) {
                if (!SampleAfterScl()) {
                    buffer[0] = 0;
                    return false;
                }
            } else {
                ReadSda();
            }
            if (SDA == -1)
                value += 1;
        }
        buffer[k] = static_cast<std::uint8_t>(value);
        if (k + 1 < count) {
            SclLow();
            SdaLow();
            SclHigh();
            if (!AwaitScl()) {
                Abandon();
                buffer[0] = 0;
                return false;
            }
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
