// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pins/PinSpec.h"

namespace pelicoro::sim {

// The types every part of the simulated board shares, whatever wire reaches it.

inline constexpr std::size_t kUserFlashSize = 63488;  // pages 0 to 123 of 512 bytes

// Faults the simulated hardware can be told to produce. Counts are 1-based, counted since
// the board was made (see its counters); 0 means off. Each front says how the faults show
// on its wire; the chip's counts are the board's and the same for every front.
struct SimFaults {
    bool driver_refuses = false;          // the front's driver refuses to open
    bool no_chip = false;                 // nothing answers on the bus
    std::uint64_t fail_port_access = 0;   // the k-th call on the front fails (a port access,
                                          // or a system call of the i2c-dev front)
    std::uint64_t nack_byte = 0;          // the chip does not acknowledge the k-th byte it
                                          // receives (address bytes included)
    std::uint64_t refuse_packet = 0;      // the k-th framed packet is answered 7 and has no
                                          // effect
    std::optional<std::uint8_t> reply;    // every framed packet is answered this byte (it
                                          // still takes effect)
    std::uint64_t flip_bit = 0;           // the k-th data or address bit on the wire (either
                                          // direction) reaches its receiver inverted; on a
                                          // serial line the data bits, least significant first
    std::uint64_t drop_byte = 0;          // serial line: the k-th byte on the line (either
                                          // direction) never reaches its receiver
    std::int32_t erase_ms_per_page = 20;  // how long the chip stays busy after an erase (a
                                          // mass erase counts all 124 pages)
    // A slower chip, as a real one is. Both are off (0) by default.
    std::int32_t stretch_us = 0;           // after each acknowledged byte, either way, the
                                           // chip holds SCL low this long
    std::int32_t program_us_per_byte = 0;  // after a write packet the chip stays busy this
                                           // long per data byte, as after an erase
    std::uint64_t hold_scl = 0;    // from the k-th acknowledged byte on, the chip holds SCL low
                                   // for ever (until the chip's reset)
    std::int32_t hold_scl_us = 0;  // with hold_scl: the hold ends after this long (a busy
                                   // chip past the host's patience); 0: for ever
    bool flash_disk_full = false;  // saving the flash image file finds the disk full:
                                   // the write stops half way with ENOSPC
    // Boards on a production line, one after the other: once the chip has had no framed
    // packet for this long (identification requests do not count, so a host that polls an
    // idle or running board does not keep it), the board is taken away (nothing answers),
    // and as long again later a new one is put in its place, with its user flash erased: in
    // download mode, or with a RESET or BM wire as from power-up (it runs its program).
    // 0: off, one board for ever. Followed by the port-register front.
    std::int32_t swap_board_ms = 0;
    // Faults of the adapter's wires and the board, as a check of the connection finds them.
    bool scl_stuck_low = false;  // SCL reads low whatever drives it
    bool sda_stuck_low = false;  // SDA reads low whatever drives it
    bool lines_shorted = false;  // SCL and SDA joined: a line pulled low pulls both
    bool lines_swapped = false;  // the adapter's stages on the wrong lines: data bit 7 pulls
                                 // SDA, bit 6 pulls SCL
    bool no_pullups = false;     // nothing pulls the lines up: both read low when released
    bool unpowered = false;      // the board has no power: its pull-ups are dead (both lines
                                 // read low) and the chip answers nothing
    // A board wired otherwise than the host was told (see SimOptions::reset_wire).
    bool wires_swapped = false;   // RESET is on the line named for BM, and BM on RESET's
    bool wires_inverted = false;  // one more inverter than named between each line and pin
};

struct SimOptions {
    std::uint16_t adapter_base = 0x378;  // the parallel port the adapter is plugged into
    std::string flash_file;              // user flash image (see FlashImageFile); empty: none
    std::string trace_file;              // the front's trace (a VCD of SCL and SDA, or the
                                         // i2c-dev transaction log); empty: none
    std::string id_text = "ADuC7026    62kB    V2.3";  // first 24 bytes of the reply;
                                                       // zero bytes pad a shorter text
    SimFaults faults;
    // The host lines the board's RESET and BM pins are wired to (as a user names them:
    // "D3", "~dtr", "gpiochip0:17"). With neither, the board starts in its download kernel and
    // only its reset button resets it; with one, it behaves as the chip does: at power-up and
    // after Run it runs its program, and a reset samples BM (low: the download kernel).
    std::optional<PinSpec> reset_wire;
    std::optional<PinSpec> bm_wire;
    // Transactions() keeps at most this many (the older half goes when it is full); 0: none.
    std::size_t transaction_log_limit = 100000;
};

// One transaction as the chip saw it on the wire.
struct SimTransaction {
    bool read = false;
    std::uint8_t address_byte = 0;  // as sampled, direction bit included
    bool address_acked = false;
    std::vector<std::uint8_t> bytes;  // bytes received (write) or sent (read)
    std::vector<bool> acked;          // per byte: write, acknowledged by the chip;
                                      // read, acknowledged by the host
    bool stopped = false;             // ended with STOP (not a new START)
};

// Test hook: the environment variable PELICORO_SIM_FAULTS, when set, overrides fault
// counts of the options, so that tests can inject faults into the programs built on the
// simulator (pelicoro-cli --simulate) from outside; every simulated board reads it when it
// is made, whichever front it has. It holds name=value pairs separated by commas; the names
// are those of the SimFaults fields fail_port_access, nack_byte, refuse_packet, flip_bit,
// drop_byte, erase_ms_per_page, stretch_us, program_us_per_byte, hold_scl, hold_scl_us,
// swap_board_ms and flash_disk_full (0 or 1: the save of the flash image file fails as on a full
// disk), the wire faults scl_stuck_low, sda_stuck_low, lines_shorted, lines_swapped,
// no_pullups and unpowered (0 or 1), and the faults of the RESET and BM wiring wires_swapped
// and wires_inverted (0 or 1). A count that refers to the chip (refuse_packet, nack_byte
// and the like) goes on across swapped boards, so that a test can make one board of a run fail. It
// is for tests only and no user option.
//
// Applies it to faults; throws std::runtime_error when it does not parse.
void ApplyFaultsFromEnvironment(SimFaults& faults);

}  // namespace pelicoro::sim
