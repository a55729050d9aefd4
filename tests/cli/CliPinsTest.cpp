// SPDX-License-Identifier: GPL-2.0-or-later
// The command line's RESET and BM options as a user writes them: the texts taken and the
// ones refused with their reason, --run as --after run, and a line the port cannot have.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/HexFiles.h"
#include "support/ProgramRun.h"

namespace pelicoro {
namespace {

using Result = test::CommandResult;

class CliPinsTest : public ::testing::Test {
protected:
    Result Run(const std::string& args, const std::vector<std::string>& environment = {}) {
        std::vector<std::string> argv = {PELICORO_CLI_PATH};
        for (const std::string& word : test::SplitWords(args))
            argv.push_back(word);
        return test::RunProgram(argv, dir.Path("out.txt"), environment);
    }
    static std::string Example() {
        return std::string(PELICORO_SOURCE_DIR) + "/examples/blink/blink.hex";
    }

    test::TempDir dir;
};

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

struct UsageCase {
    const char* args;
    const char* message;  // a part of what the usage error says
};

TEST_F(CliPinsTest, BadPinTextsAreUsageErrorsThatSayWhy) {
    const UsageCase cases[] = {
        {"--reset-pin D7 id", "--reset-pin: Parallel port data bit D7 carries the I2C SCL"},
        {"--bm-pin cts id", "--bm-pin:"},
        {"--reset-pin '' id", "--reset-pin:"},
        {"--reset-pin D0 --bm-pin ~d0 id", "--reset-pin and --bm-pin:"},
        {"--reset-pin dtr --bm-pin DTR id", "--reset-pin and --bm-pin:"},
        {"--before reset id", "--before: --before reset needs --reset-pin"},
        {"--before sometimes id", "--before:"},
        {"--reset-pin D0 --before bm=0,reset=0,10ms,reset=1 id", "--before:"},
        {"--reset-pin D0 --before reset=0,10ms id", "--before:"},
        {"--reset-pin D0 --before reset=0,20000ms,reset=1 id", "--before:"},
        {"--after hold id", "--after: --after hold needs --reset-pin"},
        {"--after reset --bm-pin D1 id", "--after: --after reset needs --reset-pin"},
        {"--after later id", "--after:"},
        {"--reset-pin D0 download x.hex --run --after reset", "--run and --after:"},
        {"--reset-pin D0 download x.hex --run --after none", "--run and --after:"},
    };
    for (const UsageCase& c : cases) {
        SCOPED_TRACE(c.args);
        const Result r = Run("--simulate --lang en " + std::string(c.args));
        EXPECT_EQ(r.code, 2) << r.output;
        EXPECT_TRUE(Contains(r.output, c.message)) << r.output;
        EXPECT_FALSE(Contains(r.output, "[status]")) << r.output;
    }
}

// Taken, each text runs the job on the simulated board wired as named: with a pin named it
// starts running its program, so only a reset with BM low finds its loader.
TEST_F(CliPinsTest, GoodPinTextsRunTheJobOnABoardWiredSo) {
    const char* const kWiring = "no answer after a reset into download mode";
    struct Case {
        const char* args;
        int code;
        const char* text;  // a part of the output
    };
    const Case cases[] = {
        {"--reset-pin D0 --bm-pin D1 id", 0, "Chip ID:ADuC7026"},
        {"--reset-pin ~D3 --bm-pin ~D4 --before reset id", 0, "Chip ID:ADuC7026"},
        {"--reset-pin D0 --bm-pin D1 --before bm=0,reset=0,10ms,reset=1,50ms id", 0,
         "Chip ID:ADuC7026"},
        {"--reset-pin D0 --bm-pin D1 --after hold id", 0, "Chip ID:ADuC7026"},
        {"--reset-pin D0 --bm-pin D1 --after reset verify EXAMPLE", 0, "Verify OK"},
        {"--after none id", 0, "Chip ID:ADuC7026"},
        // BM on no line: the reset runs the program.
        {"--reset-pin D0 id", 1, kWiring},
        // Nobody presses reset: the board keeps running its program.
        {"--bm-pin D5 --before manual id", 1, "Press the reset button"},
        // The sequence leaves BM high: the program runs.
        {"--reset-pin D0 --bm-pin D1 --before reset=0,10ms,reset=1,50ms id", 1, kWiring},
#ifndef _WIN32
        {"--port /dev/ttyUSB0 --reset-pin dtr --bm-pin rts id", 0, "Chip ID:ADuC7026"},
        {"--port /dev/ttyUSB0 --reset-pin ~rts --bm-pin ~dtr id", 0, "Chip ID:ADuC7026"},
        {"--port /dev/i2c-3 --reset-pin GPIO17 --bm-pin gpiochip0:27 id", 0, "Chip ID:ADuC7026"},
#endif
    };
    // The flash holds the example, for the verify.
    const std::string example = Example();
    const std::string flash = dir.Path("flash.bin");
    ASSERT_EQ(Run("--simulate --sim-flash '" + flash + "' download '" + example + "'").code, 0);
    for (const Case& c : cases) {
        std::string args = c.args;
        if (const auto at = args.find("EXAMPLE"); at != std::string::npos)
            args.replace(at, 7, "'" + example + "'");
        SCOPED_TRACE(args);
        const Result r = Run("--simulate --lang en --sim-flash '" + flash + "' " + args);
        EXPECT_EQ(r.code, c.code) << r.output;
        EXPECT_TRUE(Contains(r.output, c.text)) << r.output;
    }
}

// The whole job on a board that starts out running its program, on each kind of port.
TEST_F(CliPinsTest, ABoardRunningItsProgramIsDownloadedVerifiedAndRun) {
    const char* const cases[] = {
        "--reset-pin D0 --bm-pin D1",
        "--reset-pin ~D4 --bm-pin D5",
#ifndef _WIN32
        "--port /dev/ttyUSB0 --baud 115200 --reset-pin dtr --bm-pin rts",
        "--port /dev/i2c-3 --reset-pin GPIO17 --bm-pin GPIO27",
#endif
    };
    for (const char* pins : cases) {
        SCOPED_TRACE(pins);
        const Result r = Run("--simulate --lang en " + std::string(pins) + " download '" +
                             Example() + "' --verify --run");
        EXPECT_EQ(r.code, 0) << r.output;
        for (const char* step :
             {"[status] Downloading OK", "[status] Verify OK", "[status] Run OK"})
            EXPECT_TRUE(Contains(r.output, step)) << step << "\n" << r.output;
    }
}

// Wired otherwise than named, the board does not answer, and the text says where to look:
// the wiring, never the reset key the program has just pressed itself.
TEST_F(CliPinsTest, AWrongWiringPointsAtTheWiring) {
    const char* const ports[] = {
        "--reset-pin D0 --bm-pin D1",
#ifndef _WIN32
        "--port /dev/ttyUSB0 --reset-pin dtr --bm-pin rts",
#endif
    };
    for (const char* pins : ports) {
        for (const char* fault : {"wires_swapped=1", "wires_inverted=1"}) {
            SCOPED_TRACE(std::string(pins) + " " + fault);
            const Result r = Run("--simulate --lang en --json " + std::string(pins) +
                                     " download '" + Example() + "'",
                                 {std::string("PELICORO_SIM_FAULTS=") + fault});
            EXPECT_EQ(r.code, 1) << r.output;
            EXPECT_TRUE(Contains(
                r.output,
                "no answer after a reset into download mode: check the RESET and BM wiring"))
                << r.output;
            EXPECT_FALSE(Contains(r.output, "press the reset button")) << r.output;
            EXPECT_TRUE(Contains(r.output, "\"reason\":\"no_chip\"")) << r.output;
        }
    }
}

// --run is --after run: the program is started once either way, and --after run also
// follows a command that is no download.
TEST_F(CliPinsTest, RunIsAfterRun) {
    const std::string example = "'" + Example() + "'";
    struct Case {
        std::string args;
        int runs;  // "Run OK" lines
    };
    const Case cases[] = {
        {"download " + example + " --run", 1},
        {"download " + example + " --after run", 1},
        {"download " + example + " --run --after run", 1},
        {"download " + example, 0},
        {"--after run id", 1},
        {"--after none id", 0},
        {"--after run run", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Result r = Run("--simulate " + c.args);
        EXPECT_EQ(r.code, 0) << r.output;
        std::size_t runs = 0;
        for (std::size_t at = r.output.find("[status] Run OK"); at != std::string::npos;
             at = r.output.find("[status] Run OK", at + 1))
            ++runs;
        EXPECT_EQ(runs, static_cast<std::size_t>(c.runs)) << r.output;
    }
}

// A line the port kind has not got refuses the port: its reason, the port's exit code.
TEST_F(CliPinsTest, ALineThePortHasNotGotIsAPortError) {
    struct Case {
        const char* args;
        const char* reason;
    };
    const Case cases[] = {
        {"--reset-pin dtr id", "The line dtr named for RESET is not on the port lpt1"},
#ifndef _WIN32
        {"--port /dev/i2c-3 --reset-pin D0 id",
         "The line D0 named for RESET is not on the port /dev/i2c-3"},
        {"--port /dev/ttyUSB0 --reset-pin dtr --bm-pin D2 id",
         "The line D2 named for BM is not on the port /dev/ttyUSB0"},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Result r = Run("--simulate --lang en --json " + std::string(c.args));
        EXPECT_EQ(r.code, 3) << r.output;
        EXPECT_TRUE(Contains(r.output, c.reason)) << r.output;
        EXPECT_TRUE(Contains(r.output, "\"reason\":\"port_failure\"")) << r.output;
        EXPECT_FALSE(Contains(r.output, "Check chip ID")) << r.output;
    }
}

TEST_F(CliPinsTest, HelpSaysThePolarityRule) {
    const Result r = Run("--help");
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(Contains(r.output, "--reset-pin")) << r.output;
    EXPECT_TRUE(Contains(r.output, "assert (0) = the chip's pin")) << r.output;
    for (const char* option : {"--bm-pin", "--before", "--after"})
        EXPECT_TRUE(Contains(r.output, option)) << option;
}

}  // namespace
}  // namespace pelicoro
