// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace pelicoro::sim {

// A Value Change Dump of the two bus lines, signals "scl" and "sda" (the wire levels), as
// PulseView, GTKWave and sigrok-cli read it. Time counts port accesses, not real time: each
// access takes 1 us of trace time, and the changes inside one access (a line the PC moved,
// the chip's answer to it) follow each other 100 ns apart. Output is buffered; Close (or
// the destructor) writes the rest and closes the file. After the first failed write
// nothing more is written: a trace with a hole would mislead.
//
// A board with RESET or BM wired adds their pins, signals "reset" and "bm" (the chip pins'
// levels), so a viewer shows the bus beside what the pins did to the chip.
class VcdTrace {
public:
    static constexpr std::uint64_t kTicksPerAccess = 10;  // of the 100 ns timescale

    struct PinLevels {
        bool reset = true;
        bool bm = true;
    };

    // Throws std::runtime_error when the file cannot be created. With pins, the trace has
    // the two pin signals too, starting at those levels.
    VcdTrace(const std::string& path, bool scl, bool sda,
             std::optional<PinLevels> pins = std::nullopt);
    ~VcdTrace();
    VcdTrace(const VcdTrace&) = delete;
    VcdTrace& operator=(const VcdTrace&) = delete;

    // A port access begins: trace time moves on by one access.
    void BeginAccess();
    // The lines now stand at these levels; only changes are written.
    void Record(bool scl, bool sda);
    // The chip's pins now stand at these levels (a trace made with pins only).
    void RecordPins(PinLevels pins);
    // Writes the closing time and the rest, and closes the file. Returns false when any of
    // the trace could not be written, the reason in *reason. Once only.
    bool Close(std::string* reason = nullptr);

private:
    void Append(const char* text, std::size_t length);
    void AppendTime(std::uint64_t time);
    void Flush();
    // The time of the next change within the current access.
    void AppendChangeTime();

    std::string path_;
    std::FILE* file_ = nullptr;
    int error_ = 0;  // errno of the first failed write
    std::array<char, 1 << 16> buffer_{};
    std::size_t used_ = 0;
    std::uint64_t access_time_ = 0;
    std::uint64_t sub_ = 0;  // changes written within the current access
    bool scl_;
    bool sda_;
    std::optional<PinLevels> pins_;
};

}  // namespace pelicoro::sim
