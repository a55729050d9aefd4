// SPDX-License-Identifier: GPL-2.0-or-later
#include "link/SerialTransport.h"

#include <array>
#include <utility>

namespace pelicoro {

namespace {

std::int32_t CeilMs(std::int64_t us) {
    return static_cast<std::int32_t>((us + 999) / 1000);
}

}  // namespace

SerialTransport::SerialTransport(std::string device_path, std::uint32_t baud, Clock& clock,
                                 SerialSystem& system)
    : port_(std::move(device_path), clock, system), clock_(clock), baud_(baud) {}

bool SerialTransport::Open() {
    status_ = port_.Open(baud_);
    flush_before_next_ = false;
    return status_.ok();
}

bool SerialTransport::SetBaud(std::uint32_t baud) {
    baud_ = baud;
    if (!port_.IsOpen())
        return true;
    status_ = port_.SetBaud(baud);
    return status_.ok();
}

std::int32_t SerialTransport::ReplyDeadlineMs(std::size_t request_count, std::size_t reply_count,
                                              ExchangeKind kind, std::uint32_t baud) {
    std::int32_t work = 0;
    if (kind.packet == ExchangeKind::Packet::Command)
        work = kind.work_ms + kind.work_ms / 2;
    else if (kind.packet == ExchangeKind::Packet::Record)
        work = kRecordWorkMs;
    return CeilMs(SerialWireTimeUs(request_count + reply_count, baud)) + work + kLatencyMarginMs;
}

void SerialTransport::EnsureOpen() {
    if (!port_.IsOpen() && !Open())
        throw SerialPortFailure(status_.reason);
}

void SerialTransport::ThrowIfFailed(const SerialStatus& status) {
    if (!status.ok() && status.error != SerialError::TimedOut) {
        status_ = status;
        throw SerialPortFailure(status.reason);
    }
}

void SerialTransport::TakeIdTrail() {
    std::array<std::uint8_t, 2> trail{};
    std::size_t received = 0;
    const std::int32_t wait = CeilMs(SerialWireTimeUs(trail.size(), baud_)) + kIdTrailMs;
    const SerialStatus status = port_.Read(trail.data(), trail.size(), wait, received);
    ThrowIfFailed(status);
    // A CR LF, or an LF alone, ends the line. Anything else (a CR whose LF may still come,
    // a line at the wrong rate) is thrown away before the next request, with anything that
    // comes later still.
    const bool clean = (received == 2 && trail[0] == '\r' && trail[1] == '\n') ||
                       (received == 1 && trail[0] == '\n');
    flush_before_next_ = !clean;
}

bool SerialTransport::Exchange(std::uint8_t* buffer, std::uint8_t request_count, ExchangeKind kind,
                               std::uint8_t reply_count) {
    EnsureOpen();
    const bool identification = kind.packet == ExchangeKind::Packet::Identification;
    // The backspace must meet an empty input: whatever the line brought before (a
    // program's output, noise at power-up) is no part of the answer.
    if (identification || flush_before_next_) {
        ThrowIfFailed(port_.FlushInput());
        flush_before_next_ = false;
    }
    auto unanswered = [&] {
        ++unanswered_;
        // A reply that came late or in part would answer the next request.
        flush_before_next_ = true;
        buffer[0] = 0;
        return false;
    };
    const std::int32_t write_ms = CeilMs(SerialWireTimeUs(request_count, baud_)) + kLatencyMarginMs;
    SerialStatus status = port_.Write(buffer, request_count, write_ms);
    ThrowIfFailed(status);
    if (!status.ok())
        return unanswered();
    std::size_t received = 0;
    status = port_.Read(buffer, reply_count,
                        ReplyDeadlineMs(request_count, reply_count, kind, baud_), received, true);
    ThrowIfFailed(status);
    if (!status.ok())
        return unanswered();
    buffer[reply_count] = 0;
    if (identification)
        TakeIdTrail();
    return true;
}

}  // namespace pelicoro
