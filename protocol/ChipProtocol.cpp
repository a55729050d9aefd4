// SPDX-License-Identifier: GPL-2.0-or-later
#include "protocol/ChipProtocol.h"

#include "console/Text.h"
#include "hexfile/HexLine.h"
#include "hexfile/HexScanner.h"
#include "hexfile/RecordLayout.h"

namespace pelicoro {

namespace {

constexpr std::uint8_t kIdRequest = 0x08;
constexpr std::uint8_t kIdReplyLength = 24;
constexpr std::uint8_t kStart1 = 0x07;
constexpr std::uint8_t kStart2 = 0x0E;
constexpr std::uint8_t kFillByte = 0xFF;
// How long an erase keeps the chip busy, at most, for each page: the wait the protocol
// has always taken before it reads an erase's answer (a mass erase waits for all 124
// pages, about 5 s). It is no datasheet figure (see kReplyDeadlineMs); a chip still
// erasing when it runs out leaves the reply's address unanswered, and the reply deadline
// runs on.
constexpr std::int32_t kEraseWaitMsPerPage = 40;

// Load offsets whose bytes go out as 0xFF to a kernel that forces the loader's word.
bool IsForcedOffset(unsigned a) {
    return a >= 0x14 && a <= 0x17;
}

constexpr KernelRules kI2cRules = {KernelKind::I2c, true, nullptr, nullptr};
constexpr KernelRules kUartRules = {
    KernelKind::Uart, false,
    TrNoop("串口下载：请在 BM 引脚保持低电平时按复位键，然后再试；仍不行时换一个波特率再试。"),
    TrNoop("串口下载：接线无误时，换一个波特率再试。")};

std::uint8_t RotateLeft3(std::uint8_t b) {
    return static_cast<std::uint8_t>(((b * 8) % 256) + (b / 32));
}

std::string Latin1ToUtf8(const std::uint8_t* bytes, std::size_t count) {
    std::string text;
    text.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t b = bytes[i];
        if (b < 0x80) {
            text.push_back(static_cast<char>(b));
        } else {
            text.push_back(static_cast<char>(0xC0 | (b >> 6)));
            text.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return text;
}

}  // namespace

const KernelRules& RulesFor(KernelKind kind) {
    return kind == KernelKind::Uart ? kUartRules : kI2cRules;
}

void ChipProtocol::NoChip() {
    ChipOK = 0;
    console_.SetInfo("No chip");
}

bool ChipProtocol::Exchange(std::uint8_t count, ExchangeKind kind, std::uint8_t reply_count) {
    // Every exchange begins here. A request the chip did not take whole may have reached it
    // in part, and whatever the chip answers then belongs to no request of ours: the
    // transport ends the exchange as unanswered, and the caller sees the reply 0.
    if (console_.StopRequested())
        throw CommandStopped();
    if (bus_.Exchange(Packet.data(), count, kind, reply_count))
        return true;
    NoChip();
    Packet[0] = 0;
    return false;
}

std::int16_t ChipProtocol::CheckChipID() {
    Packet[0] = kIdRequest;
    Exchange(1, {ExchangeKind::Packet::Identification}, kIdReplyLength);
    static constexpr std::uint8_t kPrefix[] = {0x41, 0x44, 0x75, 0x43, 0x37};  // "ADuC7"
    bool match = true;
    for (std::size_t i = 0; i < sizeof kPrefix; ++i)
        match = match && Packet[i] == kPrefix[i];
    if (match) {
        // All 101 bytes, the terminating zero from the read included, read as Latin-1 (the
        // single-byte code page that stands for the system's here) and kept as UTF-8.
        ChipID = Latin1ToUtf8(Packet.data(), Packet.size());
        console_.SetInfo("Chip ID:" + ChipID);
        ChipOK = -1;
        console_.SetStatus("Check ID OK");
    } else {
        ChipOK = 0;
        console_.SetStatus("Check ID failed");
    }
    return ChipOK;
}

void ChipProtocol::FillChecksum(std::uint8_t* buffer, std::uint8_t k) {
    std::uint32_t sum = 0;
    for (unsigned i = 2; i < k; ++i)
        sum += buffer[i];
    buffer[k] = static_cast<std::uint8_t>((0u - sum) % 256u);
}

void ChipProtocol::StartFrame(std::uint8_t n, std::uint8_t command, const Address& address) {
    Packet[0] = kStart1;
    Packet[1] = kStart2;
    Packet[2] = n;
    Packet[3] = command;
    for (std::size_t i = 0; i < 4; ++i)
        Packet[4 + i] = address[i];
}

std::int32_t ChipProtocol::Command(const char* status, std::uint8_t command, const Address& address,
                                   const std::uint8_t* data, std::uint8_t data_count,
                                   std::int32_t wait_ms) {
    console_.SetStatus(status);
    const auto n = static_cast<std::uint8_t>(5 + data_count);
    StartFrame(n, command, address);
    for (std::size_t i = 0; i < data_count; ++i)
        Packet[8 + i] = data[i];
    FillChecksum(Packet.data(), static_cast<std::uint8_t>(n + 3));
    Exchange(static_cast<std::uint8_t>(n + 4), {ExchangeKind::Packet::Command, wait_ms}, 1);
    return Packet[0];
}

std::int32_t ChipProtocol::ErasePages(const Address& address, std::uint8_t pages) {
    return Command("Erase page", 'E', address, &pages, 1, kEraseWaitMsPerPage * pages);
}

std::int32_t ChipProtocol::MassErase() {
    const std::uint8_t all = 0;
    return Command("Mass erase", 'E', {0, 0, 0, 0}, &all, 1, kEraseWaitMsPerPage * kUserPages);
}

std::int32_t ChipProtocol::RunProgram(const Address& address) {
    return Command("Run to", 'R', address, nullptr, 0, 2);
}

void ChipProtocol::StartRecords() {
    FileEnd = 0;
    record_base_ = 0;
}

std::int32_t ChipProtocol::RecordPacket(std::uint32_t start, unsigned count,
                                        const std::uint8_t* data, std::uint32_t a, unsigned n,
                                        bool verify) {
    // The upper half of a packet's address is always 0: flash offsets are 16 bits.
    StartFrame(static_cast<std::uint8_t>(count + 5), verify ? 'V' : 'W',
               {0, 0, static_cast<std::uint8_t>(start >> 8), static_cast<std::uint8_t>(start)});
    for (unsigned j = 0; j < count; ++j) {
        const std::uint32_t at = start + j;
        std::uint8_t byte = kFillByte;
        if (at >= a && at < a + n) {
            byte = data[at - a];
        } else if (verify && image_ != nullptr) {
            // Flash holds what the file puts beside the record, if anything.
            if (auto file_byte = image_->At(at))
                byte = *file_byte;
        }
        if (rules_.forces_loader_word && IsForcedOffset(at))
            byte = kFillByte;
        Packet[8 + j] = verify ? RotateLeft3(byte) : byte;
    }
    FillChecksum(Packet.data(), static_cast<std::uint8_t>(count + 8));
    Exchange(static_cast<std::uint8_t>(count + 9), {ExchangeKind::Packet::Record}, 1);
    return Packet[0];
}

std::int32_t ChipProtocol::RecordLine(std::string_view line, bool verify) {
    HexLineBuffers buffers;
    StoreHexLine(line, buffers);
    DecodeHexRecord(buffers);
    const unsigned n = buffers.Length();
    const std::uint8_t t = buffers.Type();
    if (buffers.pairs == 0)
        return kNotSent;
    if (IsExtendedAddressRecord(t)) {
        if (const auto base = ExtendedAddress(buffers))
            record_base_ = *base;
        return kNotSent;
    }
    if (n == 0 || t != 0) {
        if (t == 1)
            FileEnd = -1;
        return kNotSent;
    }
    const RecordPlace place = PlaceRecord(record_base_, buffers.LoadOffset(), n);
    if (place.verdict != RecordPlace::Verdict::InFlash)
        throw HexDecodeError(HexDecodeError::Reason::OutsideFlash);
    for (const auto& packet : RecordPackets(place.offset, n)) {
        const std::int32_t reply =
            RecordPacket(packet.start, packet.count, buffers.Data(), place.offset, n, verify);
        if (reply != kAck)
            return reply;
    }
    return kAck;
}

std::int32_t ChipProtocol::WriteHexLine(std::string_view line) {
    return RecordLine(line, false);
}

std::int32_t ChipProtocol::VerifyHexLine(std::string_view line) {
    return RecordLine(line, true);
}

}  // namespace pelicoro
