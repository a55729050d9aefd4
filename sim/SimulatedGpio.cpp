// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/SimulatedGpio.h"

#include <cerrno>
#include <utility>

namespace pelicoro::sim {

namespace {

// "GPIO17" names offset 17; nothing else names a line.
std::optional<unsigned> OffsetNamed(const std::string& name) {
    if (name.size() < 5 || name.size() > 6 || name.compare(0, 4, "GPIO") != 0)
        return std::nullopt;
    unsigned offset = 0;
    for (std::size_t i = 4; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9')
            return std::nullopt;
        offset = offset * 10 + static_cast<unsigned>(name[i] - '0');
    }
    // "GPIO07" is no line's name.
    if (name.size() == 6 && name[4] == '0')
        return std::nullopt;
    if (offset >= SimulatedGpio::kLines)
        return std::nullopt;
    return offset;
}

}  // namespace

SimulatedGpio::SimulatedGpio(std::function<void()> changed) : changed_(std::move(changed)) {}

SimulatedGpio::~SimulatedGpio() = default;

SimulatedGpio::Chip* SimulatedGpio::ChipOf(gpiod_chip* chip) const {
    for (const Chip& c : chips_) {
        if (reinterpret_cast<const gpiod_chip*>(&c) == chip)
            return const_cast<Chip*>(&c);
    }
    return nullptr;
}

SimulatedGpio::LineHandle* SimulatedGpio::LineOf(gpiod_line* line) const {
    for (const Chip& c : chips_) {
        for (const LineHandle& handle : c.lines) {
            if (reinterpret_cast<const gpiod_line*>(&handle) == line)
                return const_cast<LineHandle*>(&handle);
        }
    }
    return nullptr;
}

gpiod_chip* SimulatedGpio::OpenChip(const std::string& path) {
    if (path != kChipPath) {
        errno_ = ENOENT;
        return nullptr;
    }
    Chip& chip = chips_.emplace_back();
    for (unsigned i = 0; i < kLines; ++i)
        chip.lines[i] = {&chip, i};
    return reinterpret_cast<gpiod_chip*>(&chip);
}

void SimulatedGpio::CloseChip(gpiod_chip* chip) {
    Chip* c = ChipOf(chip);
    if (c == nullptr)
        return;
    bool released = false;
    for (LineState& state : states_) {
        if (state.holder == c) {
            state = {};
            released = true;
        }
    }
    chips_.remove_if([c](const Chip& each) { return &each == c; });
    if (released)
        Changed();
}

unsigned SimulatedGpio::NumLines(gpiod_chip* chip) {
    return ChipOf(chip) != nullptr ? kLines : 0;
}

gpiod_line* SimulatedGpio::GetLine(gpiod_chip* chip, unsigned offset) {
    Chip* c = ChipOf(chip);
    if (c == nullptr || offset >= kLines) {
        errno_ = EINVAL;
        return nullptr;
    }
    return reinterpret_cast<gpiod_line*>(&c->lines[offset]);
}

gpiod_line* SimulatedGpio::FindLine(gpiod_chip* chip, const std::string& name) {
    Chip* c = ChipOf(chip);
    if (c == nullptr) {
        errno_ = EINVAL;
        return nullptr;
    }
    const std::optional<unsigned> offset = OffsetNamed(name);
    if (!offset) {
        errno_ = ENOENT;
        return nullptr;
    }
    return reinterpret_cast<gpiod_line*>(&c->lines[*offset]);
}

unsigned SimulatedGpio::Offset(gpiod_line* line) {
    const LineHandle* handle = LineOf(line);
    return handle != nullptr ? handle->offset : 0;
}

std::string SimulatedGpio::Consumer(gpiod_line* line) {
    const LineHandle* handle = LineOf(line);
    if (handle == nullptr)
        return {};
    return states_[handle->offset].consumer;
}

int SimulatedGpio::Request(gpiod_line* line, const gpiod_line_request_config& config,
                           int default_value) {
    const LineHandle* handle = LineOf(line);
    if (handle == nullptr)
        return Fail(EINVAL);
    LineState& state = states_[handle->offset];
    if (state.holder != nullptr)
        return Fail(EBUSY);
    if (config.request_type != GPIOD_LINE_REQUEST_DIRECTION_AS_IS &&
        config.request_type != GPIOD_LINE_REQUEST_DIRECTION_INPUT &&
        config.request_type != GPIOD_LINE_REQUEST_DIRECTION_OUTPUT) {
        return Fail(EINVAL);  // events are no use to a pin of the board
    }
    if ((config.flags & GPIOD_LINE_REQUEST_FLAG_OPEN_DRAIN) != 0 &&
        (config.flags & GPIOD_LINE_REQUEST_FLAG_OPEN_SOURCE) != 0) {
        return Fail(EINVAL);
    }
    state.holder = handle->chip;
    state.consumer = config.consumer != nullptr ? config.consumer : "";
    state.request_type = config.request_type;
    state.flags = config.flags;
    state.value = default_value != 0 ? 1 : 0;
    Changed();
    return 0;
}

int SimulatedGpio::SetValue(gpiod_line* line, int value) {
    const LineHandle* handle = LineOf(line);
    if (handle == nullptr)
        return Fail(EINVAL);
    LineState& state = states_[handle->offset];
    if (state.holder != handle->chip || state.request_type != GPIOD_LINE_REQUEST_DIRECTION_OUTPUT)
        return Fail(EPERM);
    state.value = value != 0 ? 1 : 0;
    Changed();
    return 0;
}

void SimulatedGpio::Release(gpiod_line* line) {
    const LineHandle* handle = LineOf(line);
    if (handle == nullptr)
        return;
    LineState& state = states_[handle->offset];
    if (state.holder != handle->chip)
        return;
    state = {};
    Changed();
}

std::vector<std::string> SimulatedGpio::ChipPaths() {
    return {kChipPath};
}

std::string SimulatedGpio::OwnerGroup(const std::string& path) {
    return path == kChipPath ? kGroup : "";
}

bool SimulatedGpio::HoldElsewhere(unsigned offset, const std::string& consumer) {
    if (offset >= kLines || states_[offset].holder != nullptr)
        return false;
    // An input: held, driven by nobody.
    states_[offset].holder = &elsewhere_;
    states_[offset].consumer = consumer;
    states_[offset].request_type = GPIOD_LINE_REQUEST_DIRECTION_INPUT;
    return true;
}

bool SimulatedGpio::Held(unsigned offset) const {
    return offset < kLines && states_[offset].holder != nullptr;
}

std::optional<bool> SimulatedGpio::Driven(unsigned offset) const {
    if (offset >= kLines)
        return std::nullopt;
    const LineState& state = states_[offset];
    if (state.holder == nullptr || state.request_type != GPIOD_LINE_REQUEST_DIRECTION_OUTPUT)
        return std::nullopt;
    const bool active_low = (state.flags & GPIOD_LINE_REQUEST_FLAG_ACTIVE_LOW) != 0;
    const bool level = (state.value != 0) != active_low;
    // An open-drain output only ever pulls low, an open-source one only ever pulls high.
    if (level && (state.flags & GPIOD_LINE_REQUEST_FLAG_OPEN_DRAIN) != 0)
        return std::nullopt;
    if (!level && (state.flags & GPIOD_LINE_REQUEST_FLAG_OPEN_SOURCE) != 0)
        return std::nullopt;
    return level;
}

std::optional<bool> SimulatedGpio::Value(const PinSpec& line) const {
    if (line.kind != PinKind::GpioLine)
        return std::nullopt;
    if (!line.chip.empty()) {
        if (line.chip != kChipName)
            return std::nullopt;
        return Driven(line.offset);
    }
    const std::optional<unsigned> offset = OffsetNamed(line.line_name);
    return offset ? Driven(*offset) : std::nullopt;
}

}  // namespace pelicoro::sim
