// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/ChipAddress.h"
#include "console/Console.h"
#include "link/ChipTransport.h"
#include "link/I2CTransport.h"

namespace pelicoro {

class FileImage;

inline constexpr std::int32_t kAck = 6;         // the chip accepted the packet
inline constexpr std::int32_t kNotSent = -256;  // a HEX line without data: nothing sent

// What differs between the chip's download kernels, as far as the protocol is concerned.
struct KernelRules {
    KernelKind kind;
    // The I2C kernel is entered again after a reset only while the word at flash offsets
    // 0x14 to 0x17 is erased, so those bytes always go out as 0xFF. Nothing read of the
    // UART kernel says it looks at the word: there the file's bytes go out unchanged.
    bool forces_loader_word;
    // Said after "the identification failed", with what to try (UTF-8 message id); null
    // when the commands' own text says all.
    const char* id_failure_hint;
    // The same after a failed reset into download mode by the program's own lines, where
    // pressing reset is no advice.
    const char* id_failure_hint_after_reset;
};
const KernelRules& RulesFor(KernelKind kind);

// The exchanges with the chip's download kernel and the chip state they keep.
class ChipProtocol {
public:
    static constexpr int kPacketSize = 101;
    using Address = std::array<std::uint8_t, 4>;  // element 0 most significant

    // The I2C transports' reply retries (see I2CTransport), named here as well for the
    // protocol's readers and tests.
    static constexpr std::int32_t kReplyDeadlineMs = I2CTransport::kReplyDeadlineMs;
    static constexpr std::int32_t kReplyRetryGapUs = I2CTransport::kReplyRetryGapUs;

    ChipProtocol(ChipTransport& bus, Console& console)
        : bus_(bus), console_(console), rules_(RulesFor(bus.Kernel())) {}

    // The rules of the kernel the transport reaches.
    const KernelRules& Rules() const { return rules_; }

    std::int16_t ChipOK = 0;   // -1 once a chip has been identified
    std::string ChipID;        // the last accepted identification text
    std::int16_t FileEnd = 0;  // -1 once a pass has met the end-of-file record
    // The one request and reply buffer; nothing clears it between exchanges.
    std::array<std::uint8_t, kPacketSize> Packet{};

    // Asks the chip for its identification; -1 when it answered "ADuC7...", else 0.
    std::int16_t CheckChipID();

    // Stores at buffer[k] the byte that makes buffer[2..k] add up to a multiple of 256.
    static void FillChecksum(std::uint8_t* buffer, std::uint8_t k);

    // Erase pages from address; returns the chip's reply byte.
    std::int32_t ErasePages(const Address& address, std::uint8_t pages);
    // Erases the whole user flash: page count 0 at address 0. The wait is the one for all
    // kUserPages pages. Returns the chip's reply byte.
    std::int32_t MassErase();
    static constexpr std::int32_t kUserPages = 124;
    // Start the program at address; returns the chip's reply byte.
    std::int32_t RunProgram(const Address& address);

    // Starts a pass over a file's lines: FileEnd cleared, the address base back at 0.
    void StartRecords();

    // One HEX line as write or verify packets: the reply byte (of the first packet the chip
    // did not accept, or 6), or kNotSent for a line that carries no data. Extended address
    // records set the base of the data records after them. Throws HexDecodeError when the
    // line does not decode, or when its data would not land in the user flash.
    std::int32_t WriteHexLine(std::string_view line);
    std::int32_t VerifyHexLine(std::string_view line);

    // The bytes of the file being verified: an odd-length record's fill byte in a verify
    // packet is what the file places there (0xFF where it places nothing).
    void SetFileImage(const FileImage* image) { image_ = image; }

private:
    // One exchange of Packet: false when the chip did not take the request or gave no
    // reply, "No chip", and Packet[0] 0. Throws CommandStopped when the user stopped the
    // command before it.
    bool Exchange(std::uint8_t count, ExchangeKind kind, std::uint8_t reply_count);
    void NoChip();
    // Offsets 0 to 7 of a framed packet: start bytes, N, command letter, address.
    void StartFrame(std::uint8_t n, std::uint8_t command, const Address& address);
    std::int32_t Command(const char* status, std::uint8_t command, const Address& address,
                         const std::uint8_t* data, std::uint8_t data_count, std::int32_t wait_ms);
    std::int32_t RecordLine(std::string_view line, bool verify);
    // One packet of a record: count bytes from flash offset start, the record's n bytes
    // being at offset a.
    std::int32_t RecordPacket(std::uint32_t start, unsigned count, const std::uint8_t* data,
                              std::uint32_t a, unsigned n, bool verify);

    ChipTransport& bus_;
    Console& console_;
    const KernelRules& rules_;
    const FileImage* image_ = nullptr;
    std::uint32_t record_base_ = 0;  // from the pass's last extended address record
};

}  // namespace pelicoro
