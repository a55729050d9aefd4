// SPDX-License-Identifier: GPL-2.0-or-later
#include "doctor/Doctor.h"

#include <optional>

#include <cstdio>
#include <string_view>
#include <utility>

#include "console/Console.h"
#include "console/Text.h"
#include "link/TransportFailure.h"
#include "operations/DownloadMode.h"
#include "ports/PortRegistry.h"
#include "protocol/ChipProtocol.h"

namespace pelicoro::doctor {

namespace {

// The commands' console, for an exchange whose outcome the check reads itself.
class SilentConsole final : public Console {
public:
    void SetInfo(const std::string&) override {}
    void SetStatus(const std::string&) override {}
    void SetStatusLine(const std::string&) override {}
    void SetProgressVisible(bool) override {}
    void SetProgressValue(float) override {}
    void ShowMessage(const std::string&, MessageIcon, const std::string&) override {}
    void SetButtonEnabled(CommandButton, bool) override {}
    std::int32_t SpeedPosition() const override { return 0; }
    std::string FilePath() const override { return {}; }
    int AutoVerify() const override { return 0; }
    int AutoRun() const override { return 0; }
    void RequestClose() override {}
};

CheckResult Ok(std::string name, std::string text) {
    return {std::move(name), Verdict::Ok, std::move(text), {}, {}, {}};
}

CheckResult Skipped(std::string name, std::string text) {
    return {std::move(name), Verdict::Skipped, std::move(text), {}, {}, {}};
}

CheckResult Fault(std::string name, std::string text, std::string hint, std::string fault,
                  std::string line = {}) {
    return {std::move(name), Verdict::Fault,   std::move(text),
            std::move(hint), std::move(fault), std::move(line)};
}

// Where a line runs, from the PC's connector to the chip.
std::string Wiring(bool scl) {
    return scl ? Tr("SCL：DB25 第 9 脚（D7）经 Q1，回读第 12 脚，到芯片 P1.0")
               : Tr("SDA：DB25 第 8 脚（D6）经 Q2，回读第 10 脚，到芯片 P1.1");
}

std::string LineName(bool scl) {
    return scl ? "SCL" : "SDA";
}

std::string LevelText(bool high) {
    return high ? Tr("高") : Tr("低");
}

// One step of the walk over the lines: what it does, and the levels it expects.
struct LineStep {
    const char* name;
    const char* text;  // what the step does (Chinese, for Tr)
    LineProbe::Levels expected;
};

// What the levels a step read say about the wiring.
CheckResult Diagnose(const LineStep& step, LineProbe::Levels got) {
    const std::string what = Tr(step.text);
    const std::string text = Tr("%1：SCL 为%2，SDA 为%3（应为 SCL %4，SDA %5）",
                                {what, LevelText(got.scl), LevelText(got.sda),
                                 LevelText(step.expected.scl), LevelText(step.expected.sda)});
    const auto held = [&](bool scl) {
        return Fault(step.name, text,
                     Tr("有东西把 %1 一直拉低：请检查 %1 线有没有对地短路、有没有上拉电阻（%2）",
                        {LineName(scl), Wiring(scl)}),
                     scl ? "scl_held_low" : "sda_held_low", LineName(scl));
    };
    const auto stage = [&](bool scl) {
        return Fault(
            step.name, text,
            Tr("%1 的三极管级或它的回读线没有接好：请检查 %2", {LineName(scl), Wiring(scl)}),
            scl ? "scl_stage" : "sda_stage", LineName(scl));
    };
    const bool scl_driven_low = !step.expected.scl;
    const bool sda_driven_low = !step.expected.sda;
    if (!scl_driven_low && !sda_driven_low) {
        // Both released.
        if (!got.scl && !got.sda) {
            return Fault(step.name, text,
                         Tr("没有上拉电阻，或者开发板没有上电：请给开发板上电，并检查 SCL 和 SDA "
                            "上的上拉电阻"),
                         "no_pullups_or_power");
        }
        return held(!got.scl);
    }
    const bool scl_just_pulled = std::string_view(step.name) == "lines.scl_low";
    if (scl_just_pulled) {
        // SCL pulled low, SDA left released.
        if (got.scl && !got.sda) {
            return Fault(
                step.name, text,
                Tr("SCL 和 SDA 接反了：请对调两条线（%1；%2）", {Wiring(true), Wiring(false)}),
                "lines_swapped");
        }
        if (!got.scl && !got.sda) {
            // SDA was high a step ago and nothing but SCL moved.
            return Fault(step.name, text, Tr("SCL 和 SDA 短接在一起：请找出两条线之间的短路"),
                         "lines_shorted");
        }
        return stage(true);
    }
    // SDA released again while SCL stays low: SDA must rise.
    if (scl_driven_low && !sda_driven_low && !got.scl && !got.sda)
        return held(false);
    if (scl_driven_low && sda_driven_low && got.sda)
        return stage(false);
    return Fault(
        step.name, text,
        Tr("线的电平不合逻辑：请检查适配器的接线（%1；%2）", {Wiring(true), Wiring(false)}),
        "unexpected_levels");
}

bool Same(LineProbe::Levels a, LineProbe::Levels b) {
    return a.scl == b.scl && a.sda == b.sda;
}

std::string Hex(const std::uint8_t* bytes, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        char text[4];
        std::snprintf(text, sizeof text, "%02X", bytes[i]);
        if (!out.empty())
            out += ' ';
        out += text;
    }
    return out;
}

bool HasFault(const std::vector<CheckResult>& checks) {
    for (const CheckResult& check : checks) {
        if (check.verdict == Verdict::Fault)
            return true;
    }
    return false;
}

}  // namespace

const char* VerdictName(Verdict verdict) {
    switch (verdict) {
        case Verdict::Ok:
            return "ok";
        case Verdict::Fault:
            return "fault";
        case Verdict::Skipped:
            return "skipped";
    }
    return "fault";
}

std::string VerdictText(Verdict verdict) {
    switch (verdict) {
        case Verdict::Ok:
            return Tr("正常");
        case Verdict::Fault:
            return Tr("故障");
        case Verdict::Skipped:
            return Tr("跳过");
    }
    return Tr("故障");
}

std::string CheckLine(const CheckResult& check) {
    std::string line = "[" + VerdictText(check.verdict) + "] " + check.text;
    if (!check.hint.empty())
        line += Tr(" —— %1", {check.hint});
    return line;
}

std::vector<CheckResult> CheckLines(LineProbe& lines) {
    // SCL goes low before SDA moves and rises after SDA is back: no START, no STOP.
    static constexpr LineStep kSteps[] = {
        {"lines.released", TrNoop("两条线都放开"), {true, true}},
        {"lines.scl_low", TrNoop("拉低 SCL"), {false, true}},
        {"lines.sda_low", TrNoop("SCL 为低时拉低 SDA"), {false, false}},
        {"lines.sda_released", TrNoop("放开 SDA"), {false, true}},
        {"lines.scl_released", TrNoop("最后放开 SCL"), {true, true}},
    };
    std::vector<CheckResult> out;
    bool fault = false;
    for (std::size_t i = 0; i < std::size(kSteps); ++i) {
        const LineStep& step = kSteps[i];
        if (fault) {
            out.push_back(Skipped(step.name, Tr("%1：因为上面的故障没有检查", {Tr(step.text)})));
            continue;
        }
        switch (i) {
            case 1:
                lines.SetScl(false);
                break;
            case 2:
                lines.SetSda(false);
                break;
            case 3:
                lines.SetSda(true);
                break;
            case 4:
                lines.SetScl(true);
                break;
            default:
                break;
        }
        const LineProbe::Levels got = lines.Read();
        if (Same(got, step.expected)) {
            out.push_back(
                Ok(step.name, Tr("%1：SCL 为%2，SDA 为%3",
                                 {Tr(step.text), LevelText(got.scl), LevelText(got.sda)})));
            continue;
        }
        out.push_back(Diagnose(step, got));
        fault = true;
    }
    if (fault) {
        // Back to idle as the walk found it, SDA before SCL.
        lines.SetSda(true);
        lines.SetScl(true);
    }
    return out;
}

CheckResult CheckChip(OpenedPort& port, const PinRequest& pins) {
    SilentConsole console;
    ChipProtocol chip(port.GetLink().Transport(), console);
    std::optional<DownloadMode> mode;
    std::optional<DownloadJob> job;  // the pins released however the check ends
    if (port.Pins() != nullptr) {
        mode.emplace(port.Pins(), pins, port.GetLink().Transport().BusClock());
        job.emplace(*mode);
        if (const PinStatus entered = mode->Enter(); !entered) {
            return Fault("chip.id", Tr("芯片识别：RESET 和 BM 的线无法设置"), entered.reason,
                         "pin_failure");
        }
    }
    if (chip.CheckChipID() == -1) {
        if (mode)
            mode->Answered();
        return Ok("chip.id", Tr("芯片回答了识别请求：%1", {DisplayText(chip.ChipID)}));
    }
    std::string hint =
        Tr("请让芯片进入下载模式：把 BM 脚拉低（按住 BM 键），按一下复位键（RESET），再放开 "
           "BM，然后再试一次；仍然没有回答时，请检查 SCL 接芯片 P1.0、SDA 接芯片 P1.1，以及开发板的"
           "电源");
    if (mode && mode->Resets()) {
        // The program reset the chip itself: what to look at is the lines it used.
        hint =
            Tr("复位进入下载模式后芯片没有应答：请检查芯片的 RESET 接在 %1、BM 接在 %2，"
               "以及 SCL 接芯片 P1.0、SDA 接芯片 P1.1 和开发板的电源",
               {pins.reset ? pins.reset->Text() : std::string("?"),
                pins.bm ? pins.bm->Text() : std::string(Tr("（没有接线）"))});
    }
    if (chip.Packet[0] == 0)
        return Fault("chip.id", Tr("芯片没有回答识别请求"), hint, "no_answer");
    return Fault("chip.id",
                 Tr("总线上有设备回答，但不是 ADuC702x 的下载程序（回答以 %1 开头）",
                    {Hex(chip.Packet.data(), 5)}),
                 hint, "not_download_kernel");
}

bool PortReport::Passed() const {
    return opened && !HasFault(checks);
}

PortReport CheckPort(const PortRequest& request, Clock& clock, const MachineSystems& systems) {
    PortReport report;
    report.port = CanonicalPort(request.port).value_or(request.port);
    if (request.simulate) {
        report.checks.push_back(
            Skipped("machine", Tr("模拟的 PC：本机的设备、模块和权限不在检查之列")));
    } else {
        for (CheckResult& check : CheckMachine(report.port, systems))
            report.checks.push_back(std::move(check));
    }

    PortOpening opening = OpenPort(request, clock);
    if (!opening) {
        report.checks.push_back(Fault("port.open", RefusalText(opening.refusal, false),
                                      Tr("请按上面说的原因处理，然后再试"), "cannot_open"));
        return report;
    }
    PortReport opened = CheckOpenedPort(*opening.port, report.port, request.pins);
    report.opened = opened.opened;
    for (CheckResult& check : opened.checks)
        report.checks.push_back(std::move(check));
    for (const std::string& problem : opening.port->Finish())
        report.checks.push_back(Fault("port.finish", problem, Tr("请检查模拟器的文件"), "finish"));
    return report;
}

PortReport CheckHeldPort(OpenedPort& port, const std::string& name, const MachineSystems& systems) {
    PortReport report;
    report.port = name;
    if (port.Simulator() != nullptr) {
        report.checks.push_back(
            Skipped("machine", Tr("模拟的 PC：本机的设备、模块和权限不在检查之列")));
    } else {
        report.checks = CheckMachine(name, systems);
    }
    PortReport opened = CheckOpenedPort(port, name);
    report.opened = opened.opened;
    for (CheckResult& check : opened.checks)
        report.checks.push_back(std::move(check));
    return report;
}

PortReport CheckOpenedPort(OpenedPort& port, const std::string& name, const PinRequest& pins) {
    PortReport report;
    report.port = name;
    Link& link = port.GetLink();
    try {
        const Link::StartResult start = link.Start();
        if (start.kind == Link::StartResult::Kind::Refused) {
            report.checks.push_back(
                Fault("port.open", Tr("%1 %2 打不开：%3", {start.name, report.port, start.message}),
                      start.reason.empty() ? Tr("请按上面的检查处理后再试") : start.reason,
                      "cannot_open"));
            link.Stop();
            return report;
        }
        report.opened = true;
        if (start.kind == Link::StartResult::Kind::Warned) {
            report.checks.push_back(Fault(
                "port.open", Tr("%1 %2 已打开，但：%3", {start.name, report.port, start.message}),
                Tr("请检查 BIOS 里的并口设置，或换一个端口"), "setup_failed"));
        } else {
            report.checks.push_back(
                Ok("port.open", Tr("%1 %2 已打开，并设为工作状态", {start.name, report.port})));
        }
        if (const PinStatus held = port.HoldPins(); !held) {
            report.checks.push_back(Fault("pins.open", held.reason,
                                          Tr("请检查 --reset-pin 和 --bm-pin 给出的线"),
                                          "pins_unavailable"));
            link.Stop();
            return report;
        }
        link.SetSpeed(0);
        bool lines_ok = true;
        if (LineProbe* probe = port.Lines()) {
            for (CheckResult& check : CheckLines(*probe)) {
                lines_ok = lines_ok && check.verdict == Verdict::Ok;
                report.checks.push_back(std::move(check));
            }
        }
        if (lines_ok) {
            report.checks.push_back(CheckChip(port, pins));
        } else {
            report.checks.push_back(Skipped("chip.id", Tr("芯片识别：线路有故障，没有和芯片交谈")));
        }
    } catch (const TransportFailure& failure) {
        report.opened = false;
        report.checks.push_back(Fault("port.access", failure.Message(),
                                      Tr("端口在检查中出错：请检查端口和适配器后再试"),
                                      "port_failure"));
    }
    link.Stop();
    return report;
}

int DoctorExitCode(const std::vector<PortReport>& reports) {
    bool any_opened = false;
    for (const PortReport& report : reports) {
        if (report.Passed())
            return 0;
        any_opened = any_opened || report.opened;
    }
    return any_opened ? 1 : 3;
}

}  // namespace pelicoro::doctor
