// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/VcdTrace.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>

#include "console/FilePath.h"

namespace pelicoro::sim {

namespace {

constexpr char kSclId = '!';
constexpr char kSdaId = '"';
constexpr char kResetId = '%';
constexpr char kBmId = '&';

}  // namespace

VcdTrace::VcdTrace(const std::string& path, bool scl, bool sda, std::optional<PinLevels> pins)
    : path_(path), scl_(scl), sda_(sda), pins_(pins) {
    file_ = OpenFile(path, "wb");
    if (file_ == nullptr) {
        throw std::runtime_error("cannot create the trace file \"" + path +
                                 "\": " + std::strerror(errno));
    }
    static constexpr char kHeader[] =
        "$version Pelicoro simulated parallel port adapter $end\n"
        "$comment time counts port accesses: 1 us each $end\n"
        "$timescale 100 ns $end\n"
        "$scope module bus $end\n"
        "$var wire 1 ! scl $end\n"
        "$var wire 1 \" sda $end\n";
    Append(kHeader, sizeof kHeader - 1);
    if (pins_) {
        static constexpr char kPins[] = "$var wire 1 % reset $end\n$var wire 1 & bm $end\n";
        Append(kPins, sizeof kPins - 1);
    }
    static constexpr char kDefinitionsEnd[] =
        "$upscope $end\n"
        "$enddefinitions $end\n"
        "#0\n"
        "$dumpvars\n";
    Append(kDefinitionsEnd, sizeof kDefinitionsEnd - 1);
    const char initial[] = {scl ? '1' : '0', kSclId, '\n', sda ? '1' : '0', kSdaId, '\n'};
    Append(initial, sizeof initial);
    if (pins_) {
        const char levels[] = {pins_->reset ? '1' : '0', kResetId, '\n',
                               pins_->bm ? '1' : '0',    kBmId,    '\n'};
        Append(levels, sizeof levels);
    }
    Append("$end\n", 5);
}

VcdTrace::~VcdTrace() {
    if (file_ != nullptr)
        Close();
}

bool VcdTrace::Close(std::string* reason) {
    if (file_ == nullptr)
        return error_ == 0;
    // A closing timestamp gives the last levels a duration in a viewer.
    AppendTime(access_time_ + kTicksPerAccess);
    Flush();
    if (std::fflush(file_) != 0 && error_ == 0)
        error_ = errno != 0 ? errno : EIO;
    if (std::fclose(file_) != 0 && error_ == 0)
        error_ = errno != 0 ? errno : EIO;
    file_ = nullptr;
    if (error_ != 0 && reason != nullptr) {
        *reason = "the trace file \"" + path_ +
                  "\" could not be written completely: " + std::strerror(error_);
    }
    return error_ == 0;
}

void VcdTrace::BeginAccess() {
    access_time_ += kTicksPerAccess;
    sub_ = 0;
}

void VcdTrace::Record(bool scl, bool sda) {
    if (scl == scl_ && sda == sda_)
        return;
    AppendChangeTime();
    if (scl != scl_) {
        const char change[] = {scl ? '1' : '0', kSclId, '\n'};
        Append(change, sizeof change);
        scl_ = scl;
    }
    if (sda != sda_) {
        const char change[] = {sda ? '1' : '0', kSdaId, '\n'};
        Append(change, sizeof change);
        sda_ = sda;
    }
}

void VcdTrace::RecordPins(PinLevels pins) {
    if (!pins_ || (pins.reset == pins_->reset && pins.bm == pins_->bm))
        return;
    AppendChangeTime();
    if (pins.reset != pins_->reset) {
        const char change[] = {pins.reset ? '1' : '0', kResetId, '\n'};
        Append(change, sizeof change);
    }
    if (pins.bm != pins_->bm) {
        const char change[] = {pins.bm ? '1' : '0', kBmId, '\n'};
        Append(change, sizeof change);
    }
    pins_ = pins;
}

void VcdTrace::AppendChangeTime() {
    AppendTime(access_time_ + sub_);
    if (sub_ + 1 < kTicksPerAccess)
        ++sub_;
}

void VcdTrace::AppendTime(std::uint64_t time) {
    char text[24];
    text[0] = '#';
    const auto result = std::to_chars(text + 1, text + sizeof text - 1, time);
    *result.ptr = '\n';
    Append(text, static_cast<std::size_t>(result.ptr + 1 - text));
}

void VcdTrace::Append(const char* text, std::size_t length) {
    if (used_ + length > buffer_.size())
        Flush();
    std::memcpy(buffer_.data() + used_, text, length);
    used_ += length;
}

void VcdTrace::Flush() {
    if (used_ > 0 && error_ == 0) {
        errno = 0;
        if (std::fwrite(buffer_.data(), 1, used_, file_) != used_)
            error_ = errno != 0 ? errno : EIO;
    }
    used_ = 0;
}

}  // namespace pelicoro::sim
