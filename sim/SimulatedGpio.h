// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <array>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "pins/GpioSystem.h"
#include "sim/BoardGpio.h"

namespace pelicoro::sim {

// The simulated board's GPIO lines as the kernel's GPIO character device shows them, behind
// GpioSystem's calls: one chip, /dev/gpiochip0, of kLines lines named GPIO0 to GPIO31, as on
// a Raspberry Pi's header. The handles it gives out are its own.
//
// As the kernel does: a line is held by one request at a time (another gets EBUSY, and
// Consumer tells who holds it); a chip's close releases the lines requested through it; a
// line released, or never requested, is driven by nobody, and so is an open-drain line at 1
// (an open-source one at 0). Unknown paths and names give ENOENT, an offset past the last
// line EINVAL, setting a line not requested EPERM.
class SimulatedGpio final : public GpioSystem, public BoardGpio {
public:
    static constexpr unsigned kLines = 32;
    static constexpr const char* kChipPath = "/dev/gpiochip0";
    static constexpr const char* kChipName = "gpiochip0";
    static constexpr const char* kGroup = "gpio";  // owns the node, as on a Raspberry Pi

    explicit SimulatedGpio(std::function<void()> changed = {});
    ~SimulatedGpio() override;

    gpiod_chip* OpenChip(const std::string& path) override;
    void CloseChip(gpiod_chip* chip) override;
    unsigned NumLines(gpiod_chip* chip) override;
    gpiod_line* GetLine(gpiod_chip* chip, unsigned offset) override;
    gpiod_line* FindLine(gpiod_chip* chip, const std::string& name) override;
    unsigned Offset(gpiod_line* line) override;
    std::string Consumer(gpiod_line* line) override;
    int Request(gpiod_line* line, const gpiod_line_request_config& config,
                int default_value) override;
    int SetValue(gpiod_line* line, int value) override;
    void Release(gpiod_line* line) override;
    int Errno() const override { return errno_; }
    std::vector<std::string> ChipPaths() override;
    std::string OwnerGroup(const std::string& path) override;

    GpioSystem& System() override { return *this; }
    std::optional<bool> Value(const PinSpec& line) const override;

    // Another program (or a kernel driver, with an empty consumer) holds the line from now
    // on; false when it is held already.
    bool HoldElsewhere(unsigned offset, const std::string& consumer);
    // The level offset is driven to now; none when nobody drives it.
    std::optional<bool> Driven(unsigned offset) const;
    // Whether anybody holds offset, this program or another.
    bool Held(unsigned offset) const;
    // Chips opened and not yet closed.
    std::size_t OpenChips() const { return chips_.size(); }

private:
    struct Chip;
    struct LineHandle {
        Chip* chip = nullptr;
        unsigned offset = 0;
    };
    struct Chip {
        std::array<LineHandle, kLines> lines{};
    };
    struct LineState {
        const void* holder = nullptr;  // the chip handle that requested it, or &elsewhere_
        std::string consumer;
        int request_type = 0;
        int flags = 0;
        int value = 0;  // as set: ACTIVE_LOW turns the level around
    };

    Chip* ChipOf(gpiod_chip* chip) const;
    LineHandle* LineOf(gpiod_line* line) const;
    int Fail(int err) {
        errno_ = err;
        return -1;
    }
    void Changed() {
        if (changed_)
            changed_();
    }

    std::function<void()> changed_;
    std::list<Chip> chips_;  // stable addresses: the handles point into it
    std::array<LineState, kLines> states_{};
    const char elsewhere_ = 0;
    int errno_ = 0;
};

}  // namespace pelicoro::sim
