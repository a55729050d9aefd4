// SPDX-License-Identifier: GPL-2.0-or-later
#include "ports/PortPins.h"

#include "console/Text.h"
#include "pins/SequenceRunner.h"

namespace pelicoro {

namespace {

// Why the port has no line of that kind: the kinds are named as the user writes them.
std::string NoSuchLine(ChipPin pin, const PinSpec& pin_spec, const std::string& port) {
    const char* where = nullptr;
    switch (pin_spec.kind) {
        case PinKind::DataBit:
            where = TrNoop("数据位 D0 到 D5 只在并口上");
            break;
        case PinKind::ModemLine:
            where = TrNoop("dtr 和 rts 只在串口上");
            break;
        case PinKind::GpioLine:
            where = TrNoop("这里没有 GPIO 线");
            break;
    }
    return Tr("%1 接的线 %2 不在端口 %3 上：%4",
              {ChipPinName(pin), pin_spec.Text(), port, Tr(where)});
}

std::unique_ptr<PinLine> MakeLine(ChipPin pin, const PinSpec& pin_spec, const PinLineMakers& makers,
                                  const std::string& port, PinStatus& status) {
    const PinLineMaker* maker = nullptr;
    switch (pin_spec.kind) {
        case PinKind::DataBit:
            maker = &makers.data_bit;
            break;
        case PinKind::ModemLine:
            maker = &makers.modem_line;
            break;
        case PinKind::GpioLine:
            maker = &makers.gpio_line;
            break;
    }
    if (maker == nullptr || !*maker) {
        status = PinStatus::Failed(NoSuchLine(pin, pin_spec, port));
        return nullptr;
    }
    std::unique_ptr<PinLine> line = (*maker)(pin_spec, status);
    if (line == nullptr && status.ok)
        status = PinStatus::Failed(NoSuchLine(pin, pin_spec, port));
    return line;
}

}  // namespace

Link::StartResult PinsRefused(const std::string& reason) {
    Link::StartResult result;
    result.kind = Link::StartResult::Kind::Refused;
    result.message = Tr("无法使用 RESET 和 BM 的线：");
    result.title = Tr("引脚错误");
    result.reason = reason;
    result.name = Tr("RESET 和 BM 的线");
    return result;
}

PinStatus HeldPins::Hold(const PinLineMakers& makers, const std::string& port) {
    if (!request_.Any())
        return {};
    if (lines_ == nullptr) {
        // Both are made even when one cannot be: a line that can be had is released (and a
        // data bit kept released by the shutdown) before the refusal, so a port refused for
        // its RESET line does not leave BM asserted.
        PinStatus reset_status;
        PinStatus bm_status;
        std::unique_ptr<PinLine> reset;
        std::unique_ptr<PinLine> bm;
        if (request_.reset)
            reset = MakeLine(ChipPin::Reset, *request_.reset, makers, port, reset_status);
        if (request_.bm)
            bm = MakeLine(ChipPin::Bm, *request_.bm, makers, port, bm_status);
        if (!reset_status || !bm_status) {
            for (PinLine* line : {bm.get(), reset.get()}) {
                if (line != nullptr)
                    line->Drive(PinLevel::Released);
            }
            return !reset_status ? reset_status : bm_status;
        }
        lines_ = std::make_unique<PinLines>(std::move(reset), std::move(bm));
    }
    return ReleaseAll(*lines_);
}

}  // namespace pelicoro
