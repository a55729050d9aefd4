// SPDX-License-Identifier: GPL-2.0-or-later
// The doctor on a board whose RESET and BM it drives: the chip found through the entry
// sequence, a wrong wiring named by its lines, and a line the port has not got.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/Clock.h"
#include "doctor/Doctor.h"
#include "ports/ParallelPorts.h"
#include "sim/SimulatedPc.h"

namespace pelicoro::doctor {
namespace {

struct PinsCase {
    const char* label;
    const char* reset;
    const char* bm;
    bool swapped;          // the board wired the other way round
    const char* check;     // the check that finds the fault; nullptr: none
    const char* hint_has;  // a part of its hint
};

const PinsCase kCases[] = {
    {"Found", "D0", "D1", false, nullptr, nullptr},
    {"WrongWiring", "D0", "D1", true, "chip.id", "RESET 接在 D0、BM 接在 D1"},
    {"NoBmLine", "D2", nullptr, false, "chip.id", "BM 接在 （没有接线）"},
    {"ALineThePortHasNot", "dtr", "D1", false, "pins.open", "--reset-pin"},
};

class DoctorPinsTest : public ::testing::TestWithParam<PinsCase> {};

TEST_P(DoctorPinsTest, TheChipIsLookedForThroughTheLines) {
    const PinsCase& c = GetParam();
    PinRequest pins;
    pins.reset = *ParsePinSpec(c.reset).value;
    if (c.bm != nullptr)
        pins.bm = *ParsePinSpec(c.bm).value;
    pins.before = DefaultBefore(pins.Pins());
    VirtualClock clock;
    sim::SimOptions options;
    // The board as wired; a line the port has not got is wired nowhere.
    if (pins.reset->kind == PinKind::DataBit)
        options.reset_wire = pins.reset;
    options.bm_wire = pins.bm;
    options.faults.wires_swapped = c.swapped;
    sim::SimulatedPc pc(clock, options);
    std::unique_ptr<OpenedPort> port = OpenParallelPortOn(
        pc, "lpt1", clock, [](BitBangI2C&, const Clock&) { return BusCosts{}; }, pins);
    const PortReport report = CheckOpenedPort(*port, "lpt1", pins);
    std::string dump;
    for (const CheckResult& check : report.checks)
        dump += CheckLine(check) + "\n";
    SCOPED_TRACE(dump);
    const CheckResult* fault = nullptr;
    for (const CheckResult& check : report.checks) {
        if (check.verdict == Verdict::Fault) {
            EXPECT_EQ(fault, nullptr) << "a second fault: " << check.name;
            fault = &check;
        }
    }
    if (c.check == nullptr) {
        EXPECT_TRUE(report.Passed());
        EXPECT_EQ(fault, nullptr);
    } else {
        ASSERT_NE(fault, nullptr);
        EXPECT_EQ(fault->name, c.check);
        EXPECT_NE(fault->hint.find(c.hint_has), std::string::npos) << fault->hint;
    }
    // Whatever was found, the chip's pins are left released.
    EXPECT_EQ(pc.ResetPin(), PinLevel::Released);
    EXPECT_EQ(pc.BmPin(), PinLevel::Released);
}

INSTANTIATE_TEST_SUITE_P(Wirings, DoctorPinsTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace pelicoro::doctor
