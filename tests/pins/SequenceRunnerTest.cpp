// SPDX-License-Identifier: GPL-2.0-or-later
#include "pins/SequenceRunner.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "pins/PinDriver.h"
#include "support/RecordingPins.h"

namespace pelicoro {
namespace {

using test::RecordingPins;

constexpr PinSet kBoth{.reset = true, .bm = true};

TEST(SequenceRunnerTest, PlaysTheResetEntryInOrderWithItsWaits) {
    VirtualClock clock;
    RecordingPins pins(clock, kBoth);
    SequenceRunner runner(pins, clock);
    ASSERT_TRUE(runner.Play(EntrySequence({BeforeMode::Reset, {}}, kBoth)).ok);
    const int pulse_at = kBmSetupMs;
    const int release_at = pulse_at + kResetPulseMs;
    EXPECT_EQ(pins.log,
              (std::vector<std::string>{"@0 bm=0", "@" + std::to_string(pulse_at) + " reset=0",
                                        "@" + std::to_string(release_at) + " reset=1"}));
    // The loader's start-up wait comes after the last change, before the identification.
    EXPECT_EQ(clock.NowUs(), std::int64_t{release_at + kLoaderStartMs} * 1000);
    EXPECT_EQ(clock.SleptMs(), release_at + kLoaderStartMs);
}

TEST(SequenceRunnerTest, PlaysAWrittenSequenceAsWritten) {
    VirtualClock clock;
    RecordingPins pins(clock, kBoth);
    SequenceRunner runner(pins, clock);
    const Sequence written = *ParseSequence("reset=0,bm=0,7ms,reset=1,3ms,bm=1,1s").value;
    ASSERT_TRUE(runner.Play(written).ok);
    EXPECT_EQ(pins.log,
              (std::vector<std::string>{"@0 reset=0", "@0 bm=0", "@7 reset=1", "@10 bm=1"}));
    EXPECT_EQ(clock.SleptMs(), 1010);
}

TEST(SequenceRunnerTest, StopsAtTheFirstRefusedChange) {
    VirtualClock clock;
    RecordingPins pins(clock, kBoth);
    pins.refuse = "reset=0";
    SequenceRunner runner(pins, clock);
    const PinStatus status = runner.Play(EntrySequence({BeforeMode::Reset, {}}, kBoth));
    EXPECT_FALSE(status.ok);
    EXPECT_EQ(status.reason, "refused reset=0");
    EXPECT_EQ(pins.log, (std::vector<std::string>{"@0 bm=0", "@10 reset=0"}));
    EXPECT_EQ(clock.SleptMs(), kBmSetupMs);  // no wait after the failed change
}

TEST(ReleaseAllTest, ReleasesBmThenResetAndTriesBoth) {
    VirtualClock clock;
    RecordingPins pins(clock, kBoth);
    pins.refuse = "bm=1";
    const PinStatus status = ReleaseAll(pins);
    EXPECT_FALSE(status.ok);
    EXPECT_EQ(status.reason, "refused bm=1");
    EXPECT_EQ(pins.log, (std::vector<std::string>{"@0 bm=1", "@0 reset=1"}));

    RecordingPins reset_only(clock, PinSet{.reset = true, .bm = false});
    EXPECT_TRUE(ReleaseAll(reset_only).ok);
    EXPECT_EQ(reset_only.log, (std::vector<std::string>{"@0 reset=1"}));
}

TEST(PinGuardTest, ReleasesEveryPinWhenTheJobFailsHalfway) {
    VirtualClock clock;
    RecordingPins pins(clock, kBoth);
    {
        PinGuard guard(pins, AfterMode::Run);
        SequenceRunner runner(pins, clock);
        pins.refuse = "reset=1";  // the chip is left in reset, BM low
        ASSERT_FALSE(runner.Play(EntrySequence({BeforeMode::Reset, {}}, kBoth)).ok);
        pins.refuse.clear();
        pins.log.clear();
    }
    EXPECT_EQ(pins.log,
              (std::vector<std::string>{"leave bm=1", "@30 bm=1", "leave reset=1", "@30 reset=1"}));
}

TEST(PinGuardTest, ReleasesEveryPinWhenAnExceptionEndsTheJob) {
    VirtualClock clock;
    RecordingPins pins(clock, kBoth);
    EXPECT_THROW(
        {
            PinGuard guard(pins, AfterMode::None);
            SequenceRunner runner(pins, clock);
            ASSERT_TRUE(runner.Play(*ParseSequence("bm=0,reset=0").value).ok);
            pins.log.clear();
            throw std::runtime_error("port failed");
        },
        std::runtime_error);
    EXPECT_EQ(pins.log,
              (std::vector<std::string>{"leave bm=1", "@0 bm=1", "leave reset=1", "@0 reset=1"}));
}

TEST(PinGuardTest, HoldKeepsTheChipInResetAndFinishRunsOnce) {
    VirtualClock clock;
    RecordingPins pins(clock, kBoth);
    {
        PinGuard guard(pins, AfterMode::Hold);
        EXPECT_TRUE(guard.Finish().ok);
        EXPECT_EQ(pins.log, (std::vector<std::string>{"leave bm=1", "@0 bm=1", "leave reset=0",
                                                      "@0 reset=0"}));
        pins.log.clear();
    }
    EXPECT_TRUE(pins.log.empty());  // the destructor does not play it again
}

TEST(PinGuardTest, FinishTriesBothPinsAndTellsTheFirstFailure) {
    VirtualClock clock;
    RecordingPins pins(clock, kBoth);
    pins.refuse = "bm=1";
    PinGuard guard(pins, AfterMode::Run);
    const PinStatus status = guard.Finish();
    EXPECT_FALSE(status.ok);
    EXPECT_EQ(status.reason, "refused bm=1");
    EXPECT_EQ(pins.log,
              (std::vector<std::string>{"leave bm=1", "@0 bm=1", "leave reset=1", "@0 reset=1"}));
}

TEST(PinGuardTest, OnlyThePinsWithALineAreTouched) {
    VirtualClock clock;
    RecordingPins pins(clock, PinSet{.reset = true, .bm = false});
    PinGuard(pins, AfterMode::Run).Finish();
    EXPECT_EQ(pins.log, (std::vector<std::string>{"leave reset=1", "@0 reset=1"}));
}

// A line that records what it is told.
class FakeLine final : public PinLine {
public:
    explicit FakeLine(std::vector<std::string>& log, std::string name)
        : log_(log), name_(std::move(name)) {}
    PinStatus Drive(PinLevel level) override {
        log_.push_back(name_ + (level == PinLevel::Asserted ? " low" : " high"));
        return {};
    }
    void LeaveAt(PinLevel level) override {
        log_.push_back(name_ + (level == PinLevel::Asserted ? " rests low" : " rests high"));
    }
    std::string Name() const override { return name_; }

private:
    std::vector<std::string>& log_;
    std::string name_;
};

TEST(PinLinesTest, SendsEachPinToItsLineAndRefusesAPinWithout) {
    std::vector<std::string> log;
    PinLines lines(std::make_unique<FakeLine>(log, "D0"), nullptr);
    EXPECT_TRUE(lines.Has(ChipPin::Reset));
    EXPECT_FALSE(lines.Has(ChipPin::Bm));
    EXPECT_TRUE(lines.Set(ChipPin::Reset, PinLevel::Asserted).ok);
    lines.LeaveAt(ChipPin::Reset, PinLevel::Released);
    const PinStatus missing = lines.Set(ChipPin::Bm, PinLevel::Asserted);
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.reason.find("BM"), std::string::npos);
    lines.LeaveAt(ChipPin::Bm, PinLevel::Released);  // nothing to leave
    EXPECT_EQ(log, (std::vector<std::string>{"D0 low", "D0 rests high"}));
}

}  // namespace
}  // namespace pelicoro
