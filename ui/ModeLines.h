// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QStringList>
#include <optional>
#include <string>

#include "console/Text.h"
#include "pins/PinRequest.h"

namespace pelicoro::ui {

// Which host lines a port has of its own for the chip's RESET and BM. Any port can use
// GPIO lines besides.
enum class PortLines {
    DataBits,    // a parallel port: D0 to D5
    ModemLines,  // a serial port: DTR and RTS
    None,        // an I2C adapter
};
PortLines LinesOfPort(const std::string& port);
// The lines the dialog offers by name for a port: "D0".."D5", "dtr" and "rts", or none.
QStringList OfferedLines(PortLines lines);

// The download-mode lines as the window keeps them: set in their dialog, kept in the
// settings, given to the port when it is opened.
struct ModeLines {
    std::optional<PinSpec> reset;
    std::optional<PinSpec> bm;
    // Nothing: the built-in reset with a RESET line, by hand without one (as the command
    // line does without --before).
    std::optional<Before> before;
    // With a line: what happens after a job. Run is the auto-run option ticked (the loader's
    // Run command, as the command line's --run), so the two always agree. Without a line the
    // auto-run option alone counts.
    AfterMode after = AfterMode::None;

    bool Any() const { return reset.has_value() || bm.has_value(); }
    PinSet Pins() const { return {reset.has_value(), bm.has_value()}; }
    bool operator==(const ModeLines& other) const;
};

// Why the lines cannot work, or "" when they can: the pair on one line, a before or after
// the lines cannot play, and with port a line the port does not have (a data bit on a
// serial port). Before and after are not looked at without a line.
std::string CheckModeLines(const ModeLines& lines, std::optional<PortLines> port = std::nullopt);

// What the port is opened with; auto_run is the window's run-after-download option.
PinRequest PinRequestOf(const ModeLines& lines, bool auto_run);

// Two requests that put the same lines through the same steps (with no line, none).
bool SamePins(const PinRequest& a, const PinRequest& b);

// The stored texts of before and after: "manual", "reset", a sequence; "run", "reset",
// "hold", "none". Empty for the default before.
std::string BeforeText(const std::optional<Before>& before);

}  // namespace pelicoro::ui
