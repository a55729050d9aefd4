// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/SimOptions.h"

#include <charconv>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace pelicoro::sim {

namespace {

// The faults that are on or off, by their hook names.
bool* SwitchNamed(SimFaults& faults, std::string_view name) {
    if (name == "flash_disk_full")
        return &faults.flash_disk_full;
    if (name == "scl_stuck_low")
        return &faults.scl_stuck_low;
    if (name == "sda_stuck_low")
        return &faults.sda_stuck_low;
    if (name == "lines_shorted")
        return &faults.lines_shorted;
    if (name == "lines_swapped")
        return &faults.lines_swapped;
    if (name == "no_pullups")
        return &faults.no_pullups;
    if (name == "unpowered")
        return &faults.unpowered;
    if (name == "wires_swapped")
        return &faults.wires_swapped;
    if (name == "wires_inverted")
        return &faults.wires_inverted;
    return nullptr;
}

}  // namespace

// "name=value,name=value" (see the header).
void ApplyFaultsFromEnvironment(SimFaults& faults) {
    const char* text = std::getenv("PELICORO_SIM_FAULTS");
    if (text == nullptr)
        return;
    std::string_view rest(text);
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const auto equals = item.find('=');
        const std::string_view name = item.substr(0, equals);
        const std::string_view digits =
            equals == std::string_view::npos ? std::string_view() : item.substr(equals + 1);
        std::uint64_t value = 0;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), value);
        const bool number =
            !digits.empty() && error == std::errc() && end == digits.data() + digits.size();
        if (number && name == "fail_port_access") {
            faults.fail_port_access = value;
        } else if (number && name == "nack_byte") {
            faults.nack_byte = value;
        } else if (number && name == "refuse_packet") {
            faults.refuse_packet = value;
        } else if (number && name == "flip_bit") {
            faults.flip_bit = value;
        } else if (number && name == "drop_byte") {
            faults.drop_byte = value;
        } else if (bool* flag = SwitchNamed(faults, name); number && flag && value <= 1) {
            *flag = value == 1;
        } else if (number && name == "erase_ms_per_page" && value <= 0x7FFFFFFF) {
            faults.erase_ms_per_page = static_cast<std::int32_t>(value);
        } else if (number && name == "stretch_us" && value <= 0x7FFFFFFF) {
            faults.stretch_us = static_cast<std::int32_t>(value);
        } else if (number && name == "program_us_per_byte" && value <= 0x7FFFFFFF) {
            faults.program_us_per_byte = static_cast<std::int32_t>(value);
        } else if (number && name == "swap_board_ms" && value <= 0x7FFFFFFF) {
            faults.swap_board_ms = static_cast<std::int32_t>(value);
        } else if (number && name == "hold_scl") {
            faults.hold_scl = value;
        } else if (number && name == "hold_scl_us" && value <= 0x7FFFFFFF) {
            faults.hold_scl_us = static_cast<std::int32_t>(value);
        } else {
            throw std::runtime_error("PELICORO_SIM_FAULTS: cannot use \"" + std::string(item) +
                                     "\"");
        }
    }
}

}  // namespace pelicoro::sim
