// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace pelicoro {

// The two pins of the chip that decide how it starts: RESET, and BM (boot mode, P0.0): BM low
// around a reset enters the download kernel. The vendor's FAQ names the falling edge of RESET;
// the simulated board reads BM as RESET rises. The sequences hold BM low from before RESET
// falls until the kernel has answered, so either reading is met.
enum class ChipPin { Reset, Bm };

// What a pin is told, always in terms of the chip's pin: asserted means the chip's pin is low,
// released means the host lets it go high (the chip's pin has its pull-up). Which level the
// host line takes for each is HostValue's alone.
enum class PinLevel { Asserted, Released };

// The kinds of host line a chip pin can be wired to.
enum class PinKind {
    DataBit,    // D0..D5 of the parallel port, through a transistor stage: a set bit pulls low
    ModemLine,  // DTR or RTS of a serial port
    // A line of the kernel's GPIO character device: open-drain when wired straight to the
    // chip's pin; push-pull into an inverter, whose input must be driven high to pull low.
    GpioLine,
};

enum class ModemPin { Dtr, Rts };

// One host line as the user named it: "D3", "dtr", "rts", "gpiochip0:17", "GPIO17", each with
// an optional leading "~" for an inverter between the host line and the chip's pin.
struct PinSpec {
    PinKind kind = PinKind::DataBit;
    bool inverted = false;
    int data_bit = 0;                // DataBit: 0 to 5
    ModemPin modem = ModemPin::Dtr;  // ModemLine
    // GpioLine: either a chip ("gpiochip0", opened as /dev/gpiochip0) and an offset on it, or
    // (chip empty) a line name looked up on every chip.
    std::string chip;
    unsigned offset = 0;
    std::string line_name;

    // The canonical text, which parses back to the same pin_spec: "~D3", "dtr", "gpiochip0:17".
    std::string Text() const;

    // Two pin_specs name the same host line (whatever their inversion).
    bool SameLine(const PinSpec& other) const;
    bool operator==(const PinSpec&) const = default;
};

// A value or the reason (for the user, translated) why there is none.
template <class T>
struct Parsed {
    std::optional<T> value;
    std::string reason;

    static Parsed Ok(T v) { return Parsed{std::move(v), {}}; }
    static Parsed Fail(std::string why) { return Parsed{std::nullopt, std::move(why)}; }
    bool ok() const { return value.has_value(); }
    explicit operator bool() const { return ok(); }
};

Parsed<PinSpec> ParsePinSpec(std::string_view text);

// RESET and BM on one host line cannot work; "" when the pair is fine.
std::string CheckPinPair(const PinSpec& reset, const PinSpec& bm);

// The value the host writes to its line so that the chip's pin takes level, for a line of
// kind, with or without an inverter between them:
//   DataBit:   true = the data bit set (its transistor pulls the pin low);
//   ModemLine: true = the modem line on (TIOCM bit set; a USB-serial chip's DTR#/RTS# pin is
//              then low at TTL level);
//   GpioLine:  true = the line's value 1 (straight to the pin, open-drain: let go, so the
//              pin's pull-up holds it high).
// An inverter turns each around.
bool HostValue(PinKind kind, bool inverted, PinLevel level);

const char* ChipPinName(ChipPin pin);  // "RESET", "BM"

}  // namespace pelicoro
