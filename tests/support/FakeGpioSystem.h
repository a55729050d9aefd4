// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "pins/GpioSystem.h"

namespace pelicoro::test {

// Stands in for libgpiod over a few chips: each chip has its lines (names, and a holder for
// the busy ones), and may refuse to open with an errno. It logs every call that changes
// something and keeps each request's settings.
class FakeGpioSystem final : public GpioSystem {
public:
    struct Line {
        std::string name;
        std::string holder;  // another consumer already holding it
        bool busy = false;   // held by someone whose name the kernel does not give
        bool requested = false;
        gpiod_line_request_config config{};
        std::string consumer;
        std::vector<int> values;  // the default value, then each set
    };
    struct Chip {
        int open_errno = 0;
        std::vector<Line> lines;
        int open_count = 0;
    };

    std::map<std::string, Chip> chips;  // by path, in the order of their names
    std::map<std::string, std::string> groups;
    std::vector<std::string> log;
    int set_errno = 0;

    gpiod_chip* OpenChip(const std::string& path) override {
        log.push_back("open " + path);
        auto found = chips.find(path);
        if (found == chips.end()) {
            errno_ = ENOENT;
            return nullptr;
        }
        if (found->second.open_errno != 0) {
            errno_ = found->second.open_errno;
            return nullptr;
        }
        ++found->second.open_count;
        return reinterpret_cast<gpiod_chip*>(&found->second);
    }
    void CloseChip(gpiod_chip* chip) override {
        Chip& c = *reinterpret_cast<Chip*>(chip);
        --c.open_count;
        log.push_back("close " + PathOf(c));
    }
    unsigned NumLines(gpiod_chip* chip) override {
        return static_cast<unsigned>(reinterpret_cast<Chip*>(chip)->lines.size());
    }
    gpiod_line* GetLine(gpiod_chip* chip, unsigned offset) override {
        Chip& c = *reinterpret_cast<Chip*>(chip);
        if (offset >= c.lines.size()) {
            errno_ = EINVAL;
            return nullptr;
        }
        return reinterpret_cast<gpiod_line*>(&c.lines[offset]);
    }
    gpiod_line* FindLine(gpiod_chip* chip, const std::string& name) override {
        for (Line& line : reinterpret_cast<Chip*>(chip)->lines) {
            if (line.name == name)
                return reinterpret_cast<gpiod_line*>(&line);
        }
        errno_ = ENOENT;
        return nullptr;
    }
    unsigned Offset(gpiod_line* line) override {
        const Line* l = reinterpret_cast<Line*>(line);
        for (auto& [path, chip] : chips) {
            if (!chip.lines.empty() && l >= &chip.lines.front() && l <= &chip.lines.back())
                return static_cast<unsigned>(l - &chip.lines.front());
        }
        return 0;
    }
    std::string Consumer(gpiod_line* line) override {
        return reinterpret_cast<Line*>(line)->holder;
    }
    int Request(gpiod_line* line, const gpiod_line_request_config& config,
                int default_value) override {
        Line& l = *reinterpret_cast<Line*>(line);
        log.push_back("request " + l.name);
        if (!l.holder.empty() || l.busy || l.requested) {
            errno_ = EBUSY;
            return -1;
        }
        l.requested = true;
        l.config = config;
        l.consumer = config.consumer;
        l.values = {default_value};
        return 0;
    }
    int SetValue(gpiod_line* line, int value) override {
        Line& l = *reinterpret_cast<Line*>(line);
        if (set_errno != 0) {
            errno_ = set_errno;
            return -1;
        }
        EXPECT_TRUE(l.requested) << "value set on a line not requested";
        l.values.push_back(value);
        return 0;
    }
    void Release(gpiod_line* line) override {
        Line& l = *reinterpret_cast<Line*>(line);
        log.push_back("release " + l.name);
        l.requested = false;
    }
    int Errno() const override { return errno_; }
    std::vector<std::string> ChipPaths() override {
        std::vector<std::string> paths;
        for (const auto& [path, chip] : chips)
            paths.push_back(path);
        return paths;
    }
    std::string OwnerGroup(const std::string& path) override {
        auto found = groups.find(path);
        return found == groups.end() ? "" : found->second;
    }

    Line& At(const std::string& path, unsigned offset) { return chips.at(path).lines.at(offset); }

private:
    std::string PathOf(const Chip& chip) const {
        for (const auto& [path, c] : chips) {
            if (&c == &chip)
                return path;
        }
        return "?";
    }
    int errno_ = 0;
};

}  // namespace pelicoro::test
