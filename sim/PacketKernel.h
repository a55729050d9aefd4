// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/Clock.h"
#include "sim/SimOptions.h"

namespace pelicoro::sim {

// The part of the ADuC7026's download kernel that every wire shares: the user flash and
// what a whole framed packet does to it, the identification text, and the busy time after
// an erase or programming. The I2C kernel (DownloadKernel) and the UART loader of the
// serial front hand it whole requests; how the bytes arrive and when the reply leaves is
// theirs.
//
// A framed packet is 07 0E N command a3 a2 a1 a0 data... checksum, N counting the command,
// address and data bytes, the checksum making bytes 2 .. N + 3 add up to a multiple of 256.
// Accepted packets are answered 6, refused ones 7.
class PacketKernel {
public:
    static constexpr std::uint8_t kAck = 6;
    static constexpr std::uint8_t kNak = 7;
    static constexpr std::size_t kIdLength = 24;
    static constexpr std::uint32_t kPageSize = 512;
    static constexpr std::uint32_t kUserPages = kUserFlashSize / kPageSize;  // 124
    static constexpr std::uint32_t kFlashEnd = 0x10000;  // the kernel's pages end here
    // The largest packet a length byte can describe (N = 255).
    static constexpr std::size_t kMaxRequest = 255 + 4;

    PacketKernel(Clock& clock, const SimFaults& faults, const std::string& id_text);

    // The 24 bytes of the identification; a shorter text is padded with zero bytes.
    const std::array<std::uint8_t, kIdLength>& Identification() const { return id_; }

    struct Outcome {
        std::uint8_t reply = kNak;
        bool run = false;          // accepted R: the program starts once the reply has gone
        std::int64_t busy_us = 0;  // how long the chip erases or programs before it answers
    };
    // One framed packet, length bytes long; overflow says bytes past kMaxRequest were cut
    // off (the packet is then refused). Counts as a framed packet whatever it holds, and
    // follows refuse_packet and reply.
    Outcome HandlePacket(const std::uint8_t* bytes, std::size_t length, bool overflow = false);

    std::array<std::uint8_t, kUserFlashSize>& Flash() { return flash_; }
    const std::array<std::uint8_t, kUserFlashSize>& Flash() const { return flash_; }

    // Still erasing or programming.
    bool Busy() const;
    // When the work of the last packet ends (the clock's time; in the past when idle).
    std::int64_t BusyUntilUs() const { return busy_ ? busy_until_us_ : 0; }

    void StartProgram() { running_ = true; }
    bool Running() const { return running_; }
    // The chip's reset: not busy, not running; the flash keeps its contents.
    void Reset();
    // The chip's RESET pin held low: nothing of the chip runs, on any wire, until it is let
    // go. Reset leaves it as it is (it is the pin's, not the chip's).
    void HoldInReset(bool held) { held_in_reset_ = held; }
    bool HeldInReset() const { return held_in_reset_; }
    // Neither the program nor the reset pin keeps the kernel from answering.
    bool KernelAwake() const { return !running_ && !held_in_reset_; }
    std::uint64_t FramedPackets() const { return packets_; }

private:
    std::uint8_t Handle(const std::uint8_t* p, std::size_t length, bool overflow, bool& run);
    std::uint8_t Erase(std::uint32_t address, const std::uint8_t* data, std::size_t count);
    std::uint8_t Write(std::uint32_t address, const std::uint8_t* data, std::size_t count);
    std::uint8_t Verify(std::uint32_t address, const std::uint8_t* data, std::size_t count);
    void BusyFor(std::int64_t us);

    Clock& clock_;
    const SimFaults& faults_;
    std::array<std::uint8_t, kIdLength> id_{};
    std::array<std::uint8_t, kUserFlashSize> flash_;
    bool running_ = false;
    bool held_in_reset_ = false;
    std::int64_t busy_until_us_ = 0;
    bool busy_ = false;
    std::uint64_t packets_ = 0;
    std::int64_t work_us_ = 0;  // of the packet being handled
};

}  // namespace pelicoro::sim
