// SPDX-License-Identifier: GPL-2.0-or-later
#include "ui/ModeLines.h"

#include "ports/ParallelPortTable.h"
#include "ports/PortRegistry.h"

namespace pelicoro::ui {

namespace {

bool SameBefore(const Before& a, const Before& b) {
    return a.mode == b.mode && a.custom == b.custom;
}

// A line the port does not have; "" when it has it (GPIO lines any port may use).
std::string CheckLineOnPort(ChipPin pin, const PinSpec& line, PortLines port) {
    if (line.kind == PinKind::DataBit && port != PortLines::DataBits) {
        return Tr("%1 接在 %2 上，但 %2 是并口的数据位，所选的端口没有这条线",
                  {ChipPinName(pin), line.Text()});
    }
    if (line.kind == PinKind::ModemLine && port != PortLines::ModemLines) {
        return Tr("%1 接在 %2 上，但 %2 是串口的线，所选的端口没有这条线",
                  {ChipPinName(pin), line.Text()});
    }
    return {};
}

}  // namespace

PortLines LinesOfPort(const std::string& port) {
    if (ParallelPortNamed(port) != nullptr)
        return PortLines::DataBits;
    if (CanonicalPort(port) && PortKernel(port) == KernelKind::Uart)
        return PortLines::ModemLines;
    return PortLines::None;
}

QStringList OfferedLines(PortLines lines) {
    switch (lines) {
        case PortLines::DataBits: {
            // D6 and D7 are the adapter's SDA and SCL.
            QStringList bits;
            for (int bit = 0; bit <= 5; ++bit)
                bits << QStringLiteral("D%1").arg(bit);
            return bits;
        }
        case PortLines::ModemLines:
            return {QStringLiteral("dtr"), QStringLiteral("rts")};
        case PortLines::None:
            return {};
    }
    return {};
}

bool ModeLines::operator==(const ModeLines& other) const {
    if (reset != other.reset || bm != other.bm || after != other.after ||
        before.has_value() != other.before.has_value())
        return false;
    return !before || SameBefore(*before, *other.before);
}

std::string CheckModeLines(const ModeLines& lines, std::optional<PortLines> port) {
    if (lines.reset && lines.bm) {
        if (std::string why = CheckPinPair(*lines.reset, *lines.bm); !why.empty())
            return why;
    }
    if (port) {
        for (const auto& [pin, line] :
             {std::pair{ChipPin::Reset, &lines.reset}, std::pair{ChipPin::Bm, &lines.bm}}) {
            if (*line) {
                if (std::string why = CheckLineOnPort(pin, **line, *port); !why.empty())
                    return why;
            }
        }
    }
    if (!lines.Any())
        return {};
    const PinSet pins = lines.Pins();
    const Before before = lines.before.value_or(DefaultBefore(pins));
    // Said in the dialog's words; the command line's own check names its options.
    if (before.mode == BeforeMode::Reset && !pins.reset)
        return Tr("进入下载模式的“复位”需要 RESET 线：请选择 RESET 接在哪条线上");
    if (before.mode == BeforeMode::Custom) {
        for (const SequenceStep& step : before.custom) {
            if (step.kind == SequenceStep::Kind::Set && !pins.Has(step.pin)) {
                return Tr("序列设置了 %1，但没有选择 %1 接在哪条线上", {ChipPinName(step.pin)});
            }
        }
    }
    // What is left of its checks: a sequence that ends with RESET low.
    if (std::string why = CheckBefore(before, pins); !why.empty())
        return why;
    if (!pins.reset && lines.after == AfterMode::Reset)
        return Tr("下载后复位芯片需要 RESET 线：请选择 RESET 接在哪条线上");
    if (!pins.reset && lines.after == AfterMode::Hold)
        return Tr("下载后让芯片保持复位需要 RESET 线：请选择 RESET 接在哪条线上");
    return {};
}

PinRequest PinRequestOf(const ModeLines& lines, bool auto_run) {
    PinRequest request;
    request.reset = lines.reset;
    request.bm = lines.bm;
    request.before = lines.before.value_or(DefaultBefore(lines.Pins()));
    if (!lines.Any()) {
        // As the command line without pins: the option alone.
        request.before = DefaultBefore(lines.Pins());
        request.after = auto_run ? AfterMode::Run : AfterMode::None;
        return request;
    }
    // The option is the Run choice: ticked it is run, and run without it is none.
    if (auto_run)
        request.after = AfterMode::Run;
    else
        request.after = lines.after == AfterMode::Run ? AfterMode::None : lines.after;
    return request;
}

bool SamePins(const PinRequest& a, const PinRequest& b) {
    if (!a.Any() && !b.Any())
        return true;
    return a.reset == b.reset && a.bm == b.bm && SameBefore(a.before, b.before) &&
           a.after == b.after;
}

std::string BeforeText(const std::optional<Before>& before) {
    if (!before)
        return {};
    switch (before->mode) {
        case BeforeMode::Manual:
            return "manual";
        case BeforeMode::Reset:
            return "reset";
        case BeforeMode::Custom:
            return SequenceText(before->custom);
    }
    return {};
}

}  // namespace pelicoro::ui
