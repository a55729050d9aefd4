// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstdint>
#include <string>

#include "base/Clock.h"
#include "link/ChipTransport.h"
#include "link/SerialPort.h"

namespace pelicoro {

// The chip's UART download kernel over a serial port: each exchange is one write of the
// request and one read of the reply's bytes before a deadline (ReplyDeadlineMs). The
// kernel answers when its work is done, so nothing is retried: a reply that has not come
// whole by the deadline is no reply.
//
// The identification is the backspace (0x08) on an emptied input: the kernel measures its
// rate on that byte and answers with the 24 characters, which a CR and/or LF may follow;
// those are taken when they come at once, and whatever else follows the 24 is thrown
// away before the next request.
//
// A port that fails (unplugged, or refusing to read or write) throws SerialPortFailure;
// the port has then closed itself, and the next exchange opens it again.
class SerialTransport final : public ChipTransport {
public:
    // What is added to every reply's wait: the time from the write's return to the first
    // bit on the line, and from the last bit to the read (a USB bridge collects received
    // bytes for up to 16 ms before it passes them on), with room for a busy PC.
    static constexpr std::int32_t kLatencyMarginMs = 50;
    // How long a record's programming may take before its reply, as on the I2C kernel.
    static constexpr std::int32_t kRecordWorkMs = 50;
    // How long the line may stay quiet after the 24 characters before the CR/LF count as
    // not coming.
    static constexpr std::int32_t kIdTrailMs = 20;

    SerialTransport(std::string device_path, std::uint32_t baud, Clock& clock,
                    SerialSystem& system = DefaultSerialSystem());

    // Opens the port at the rate. False with the reason in LastStatus().
    bool Open();
    void Close() { port_.Close(); }
    bool IsOpen() const { return port_.IsOpen(); }
    const SerialStatus& LastStatus() const { return status_; }
    std::uint32_t Baud() const { return baud_; }
    const std::string& DevicePath() const { return port_.DevicePath(); }
    // The port itself, for its modem lines (the chip's RESET and BM on DTR and RTS).
    SerialPort& Port() { return port_; }
    // Another rate for the exchanges that follow; on an open port it is set at once (false,
    // with the reason in LastStatus(), when the device refuses it).
    bool SetBaud(std::uint32_t baud);

    bool Exchange(std::uint8_t* buffer, std::uint8_t request_count, ExchangeKind kind,
                  std::uint8_t reply_count) override;
    void Pause(std::int32_t ms) override { clock_.SleepMs(ms); }
    Clock& BusClock() override { return clock_; }
    KernelKind Kernel() const override { return KernelKind::Uart; }

    // How long after its request has been written a reply may take at baud: the bytes of
    // both on the wire, the kernel's work (a command's work time with half again as much
    // for margin, a record's programming), and kLatencyMarginMs.
    static std::int32_t ReplyDeadlineMs(std::size_t request_count, std::size_t reply_count,
                                        ExchangeKind kind, std::uint32_t baud);

    // Exchanges that got no whole reply in time, for tests.
    std::uint64_t Unanswered() const { return unanswered_; }

private:
    // Opens the port again after an unplug; throws when that fails.
    void EnsureOpen();
    // A port status that is no deadline: throws it as a failure of the port.
    void ThrowIfFailed(const SerialStatus& status);
    // The CR/LF after the identification, if they come at once.
    void TakeIdTrail();

    SerialPort port_;
    Clock& clock_;
    std::uint32_t baud_;
    SerialStatus status_;
    bool flush_before_next_ = false;  // bytes may still trail the last reply
    std::uint64_t unanswered_ = 0;
};

}  // namespace pelicoro
