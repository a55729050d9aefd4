// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "pins/PinRequest.h"

namespace pelicoro::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitPort = 3;
// A signal N ends the job with 128 + N, as a shell reports a program the signal ended.
inline constexpr int kExitSignalBase = 128;

// What the command line asked for, checked.
struct Options {
    std::string command;  // a name of the command table
    bool simulate = false;
    std::string port = "lpt1";
    bool port_named = false;  // --port was given
    int speed = 8000;
    std::uint32_t baud = 9600;  // a serial port's rate
    std::string trace;
    std::string sim_flash;
    bool quiet = false;
    bool verbose = false;
    std::string file;
    bool verify = false;
    bool run = false;
    bool repeat = false;
    std::string log;
    bool json = false;
    std::string lang;
    // The chip's RESET and BM lines, how download mode is entered and what follows the job,
    // checked; after is Run with --run.
    PinRequest pins;
    std::string reset_pin;  // as written, for the production run's first line
    std::string bm_pin;
    std::string before;
    std::string after;
};

// Reads the arguments as the system gave them. Returns the exit code when the program ends
// here (--help; a usage error, said on stderr and, with --json, as the result event on
// stdout); nothing when options holds a command to run.
std::optional<int> ParseOptions(int argc, char** argv, Options& options);

}  // namespace pelicoro::cli
