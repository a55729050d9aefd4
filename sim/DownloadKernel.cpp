#include "sim/DownloadKernel.h"

#include <algorithm>

namespace pelicoro::sim {

namespace {

constexpr std::uint8_t kStart1 = 0x07;
constexpr std::uint8_t kStart2 = 0x0E;
constexpr std::uint8_t kErase = 'E';
constexpr std::uint8_t kWrite = 'W';
constexpr std::uint8_t kVerify = 'V';
constexpr std::uint8_t kRun = 'R';
constexpr std::size_t kFrameOverhead = 4;  // two start bytes, length byte, checksum
constexpr std::uint8_t kMinLength = 5;     // command and four address bytes

std::uint8_t RotateRight3(std::uint8_t b) {
    return static_cast<std::uint8_t>((b >> 3) | ((b << 5) & 0xFF));
}

}  // namespace

DownloadKernel::DownloadKernel(Clock& clock, const SimFaults& faults, const std::string& id_text)
    : clock_(clock), faults_(faults) {
    // Shorter texts are padded with zero bytes.
    std::copy_n(id_text.begin(), std::min(id_text.size(), kIdLength), id_.begin());
    flash_.fill(0xFF);
}

bool DownloadKernel::Busy() const {
    return busy_ && clock_.NowUs() < busy_until_us_;
}

void DownloadKernel::Reset() {
    running_ = false;
    busy_ = false;
    in_read_ = false;
    request_length_ = 0;
    request_overflow_ = false;
    reply_length_ = 0;
    reply_sent_ = 0;
    run_after_reply_ = false;
}

bool DownloadKernel::BeginTransaction(bool read) {
    if (running_ || Busy())
        return false;
    in_read_ = read;
    if (!read) {
        request_length_ = 0;
        request_overflow_ = false;
    }
    return true;
}

bool DownloadKernel::ByteReceived(std::uint8_t byte) {
    // Bytes past the largest frame are taken and acknowledged, but the packet is refused.
    if (request_length_ < request_.size()) {
        request_[request_length_++] = byte;
    } else {
        request_overflow_ = true;
    }
    return true;
}

std::uint8_t DownloadKernel::NextByteToSend() {
    if (reply_sent_ < reply_length_)
        return reply_[reply_sent_++];
    ++reply_sent_;  // counts as fetched even past the end
    return 0xFF;
}

void DownloadKernel::EndTransaction(bool /*stopped*/) {
    if (in_read_) {
        if (reply_sent_ > 0) {
            reply_length_ = 0;
            reply_sent_ = 0;
            if (run_after_reply_) {
                run_after_reply_ = false;
                running_ = true;
            }
        }
        in_read_ = false;
        return;
    }
    if (request_length_ > 0 || request_overflow_)
        HandleRequest();
}

void DownloadKernel::SetReply(const std::uint8_t* bytes, std::size_t count) {
    std::copy_n(bytes, count, reply_.begin());
    reply_length_ = count;
    reply_sent_ = 0;
}

void DownloadKernel::BusyFor(std::int64_t us) {
    if (us <= 0)
        return;
    busy_ = true;
    busy_until_us_ = clock_.NowUs() + us;
}

void DownloadKernel::HandleRequest() {
    run_after_reply_ = false;
    if (request_length_ == 1 && !request_overflow_ && request_[0] == kIdRequest) {
        SetReply(id_.data(), id_.size());
        return;
    }
    ++packets_;
    // A refused packet has no effect; a forced reply replaces only the answer.
    std::uint8_t reply = faults_.refuse_packet == packets_ ? kNak : HandlePacket();
    if (faults_.reply)
        reply = *faults_.reply;
    SetReply(&reply, 1);
}

std::uint8_t DownloadKernel::HandlePacket() {
    const std::size_t length = request_length_;
    const std::uint8_t* p = request_.data();
    if (request_overflow_ || length < 3 || p[0] != kStart1 || p[1] != kStart2)
        return kNak;
    const std::uint8_t n = p[2];
    if (n < kMinLength || length != n + kFrameOverhead)
        return kNak;
    unsigned sum = 0;
    for (std::size_t i = 2; i < length; ++i)
        sum += p[i];
    if (sum % 256 != 0)
        return kNak;

    const std::uint8_t command = p[3];
    const std::uint32_t address = (std::uint32_t{p[4]} << 24) | (std::uint32_t{p[5]} << 16) |
                                  (std::uint32_t{p[6]} << 8) | std::uint32_t{p[7]};
    const std::uint8_t* data = p + 8;
    const std::size_t count = n - kMinLength;
    switch (command) {
        case kErase:
            return Erase(address, data, count);
        case kWrite:
            return Write(address, data, count);
        case kVerify:
            return Verify(address, data, count);
        case kRun:
            if (count != 0 || address >= kUserFlashSize)
                return kNak;
            run_after_reply_ = true;
            return kAck;
        default:
            return kNak;
    }
}

std::uint8_t DownloadKernel::Erase(std::uint32_t address, const std::uint8_t* data,
                                   std::size_t count) {
    if (count != 1 || address >= kFlashEnd)
        return kNak;
    std::uint32_t first = address / kPageSize;  // the page holding the address
    std::uint32_t pages = data[0];
    if (pages == 0) {
        // Mass erase of the user flash; it takes as long as erasing every page.
        if (address != 0)
            return kNak;
        pages = kUserPages;
        first = 0;
    }
    if (first + pages > kUserPages)
        return kNak;  // would reach the kernel's own pages
    std::fill_n(flash_.begin() + first * kPageSize, pages * kPageSize, std::uint8_t{0xFF});
    BusyFor(std::int64_t{faults_.erase_ms_per_page} * 1000 * pages);
    return kAck;
}

std::uint8_t DownloadKernel::Write(std::uint32_t address, const std::uint8_t* data,
                                   std::size_t count) {
    if (address >= kFlashEnd || address + count > kUserFlashSize)
        return kNak;
    // Programming can only clear bits; only an erase sets them again.
    for (std::size_t i = 0; i < count; ++i)
        flash_[address + i] &= data[i];
    BusyFor(std::int64_t{faults_.program_us_per_byte} * static_cast<std::int64_t>(count));
    return kAck;
}

std::uint8_t DownloadKernel::Verify(std::uint32_t address, const std::uint8_t* data,
                                    std::size_t count) {
    if (address >= kFlashEnd || address + count > kUserFlashSize)
        return kNak;
    for (std::size_t i = 0; i < count; ++i) {
        if (RotateRight3(data[i]) != flash_[address + i])
            return kNak;
    }
    return kAck;
}

}  // namespace pelicoro::sim
