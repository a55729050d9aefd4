// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/DownloadKernel.h"

#include <algorithm>

namespace pelicoro::sim {

DownloadKernel::DownloadKernel(Clock& clock, const SimFaults& faults, const std::string& id_text)
    : own_chip_(std::make_unique<PacketKernel>(clock, faults, id_text)), chip_(*own_chip_) {}

DownloadKernel::DownloadKernel(PacketKernel& chip) : chip_(chip) {}

DownloadKernel::~DownloadKernel() = default;

void DownloadKernel::Reset() {
    chip_.Reset();
    in_read_ = false;
    request_length_ = 0;
    request_overflow_ = false;
    reply_length_ = 0;
    reply_sent_ = 0;
    run_after_reply_ = false;
}

bool DownloadKernel::BeginTransaction(bool read) {
    if (!chip_.KernelAwake() || chip_.Busy())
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
                chip_.StartProgram();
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

void DownloadKernel::HandleRequest() {
    run_after_reply_ = false;
    if (request_length_ == 1 && !request_overflow_ && request_[0] == kIdRequest) {
        SetReply(chip_.Identification().data(), kIdLength);
        return;
    }
    const PacketKernel::Outcome outcome =
        chip_.HandlePacket(request_.data(), request_length_, request_overflow_);
    run_after_reply_ = outcome.run;
    SetReply(&outcome.reply, 1);
}

}  // namespace pelicoro::sim
