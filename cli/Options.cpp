// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/Options.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <vector>

#include "cli/Arguments.h"
#include "cli/CommandTable.h"
#include "cli/JsonEvents.h"
#include "cli/TextOutput.h"
#include "console/Text.h"
#include "pins/PinSpec.h"
#include "pins/Sequence.h"
#include "ports/PortRegistry.h"

namespace pelicoro::cli {

namespace {

// Decimal digits only: "0x10" or "1e3" are no speed.
bool ParseSpeed(const std::string& text, long long& speed) {
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, speed, 10);
    return !text.empty() && error == std::errc() && stop == end;
}

bool TakesFile(const CommandSpec& command) {
    return command.needs == Needs::File || command.needs == Needs::FileAndChip;
}

constexpr const char* kFooter =
    "Global options may stand before or after the command.\n"
    "\n"
    "Examples:\n"
    "  pelicoro-cli --simulate id\n"
    "  pelicoro-cli download program.hex --verify --run\n"
    "  pelicoro-cli --port /dev/i2c-1 verify program.hex\n"
    "  pelicoro-cli download program.hex --verify --run --repeat --log boards.log\n"
    "  pelicoro-cli --json --simulate download program.hex | jq -c 'select(.event==\"result\")'\n"
    "\n"
    "Exit codes:\n"
    "  0        success\n"
    "  1        the job failed (no chip, a refused file or packet, a verify mismatch, ...)\n"
    "  2        usage error\n"
    "  3        port failure\n"
    "  130      stopped by Ctrl-C (SIGINT)\n"
    "  128+N    stopped by signal N (143 SIGTERM, 129 SIGHUP)";

constexpr const char* kCommandFooter =
    "The global options (--simulate, --port, --speed, --baud, --trace, --sim-flash, "
    "--quiet, --verbose, --json, --lang, --reset-pin, --bm-pin, --before, --after) may stand "
    "before or after the command: see pelicoro-cli --help.";

// The pins' options into options.pins; a usage error says what is wrong.
// Given: which of --reset-pin, --bm-pin, --before and --after the command line holds.
struct PinsGiven {
    bool reset = false;
    bool bm = false;
    bool before = false;
    bool after = false;
};

void CheckPins(Options& options, const PinsGiven& given) {
    PinRequest& pins = options.pins;
    const auto line = [](const char* name, const std::string& text, std::optional<PinSpec>& out) {
        Parsed<PinSpec> parsed = ParsePinSpec(text);
        if (!parsed)
            throw CLI::ValidationError(name, parsed.reason);
        out = *parsed.value;
    };
    if (given.reset)
        line("--reset-pin", options.reset_pin, pins.reset);
    if (given.bm)
        line("--bm-pin", options.bm_pin, pins.bm);
    if (pins.reset && pins.bm) {
        if (const std::string why = CheckPinPair(*pins.reset, *pins.bm); !why.empty())
            throw CLI::ValidationError("--reset-pin and --bm-pin", why);
    }
    pins.before = DefaultBefore(pins.Pins());
    if (given.before) {
        Parsed<Before> parsed = ParseBefore(options.before);
        if (!parsed)
            throw CLI::ValidationError("--before", parsed.reason);
        pins.before = *parsed.value;
    }
    if (const std::string why = CheckBefore(pins.before, pins.Pins()); !why.empty())
        throw CLI::ValidationError("--before", why);
    pins.after = options.run ? AfterMode::Run : AfterMode::None;
    if (given.after) {
        Parsed<AfterMode> parsed = ParseAfter(options.after);
        if (!parsed)
            throw CLI::ValidationError("--after", parsed.reason);
        if (options.run && *parsed.value != AfterMode::Run) {
            throw CLI::ValidationError(
                "--run and --after",
                "--run is --after run: it cannot go with --after " + options.after);
        }
        pins.after = *parsed.value;
    }
    if (const std::string why = CheckAfter(pins.after, pins.Pins()); !why.empty())
        throw CLI::ValidationError("--after", why);
    // A download starts the program as --run does.
    options.run = pins.after == AfterMode::Run;
}

// The fastest rate Linux's serial drivers name (B4000000).
constexpr long long kHighestBaud = 4000000;

}  // namespace

std::optional<int> ParseOptions(int argc, char** argv, Options& options) {
    CLI::App app{
        "Pelicoro: writes Intel HEX files into ADuC702x flash through the chip's download "
        "kernel: over I2C, bit-banged through a PC parallel port or through a Linux I2C "
        "adapter, or over a serial port to the UART kernel.",
        "pelicoro-cli"};
    // Options are written as on Linux everywhere: "/dev/x" or "/tmp" is a name, not an option.
    // Set before the subcommands are made, which take it over.
    app.allow_windows_style_options(false);
    app.require_subcommand(1, 1);
    // An option the command does not know goes to the program's: "download fw.hex
    // --simulate" reads as "--simulate download fw.hex".
    app.fallthrough();
    app.footer(kFooter);
    app.set_version_flag("--version", "pelicoro-cli " PELICORO_VERSION);
    app.add_flag("--simulate", options.simulate,
                 "use the simulated PC: adapter and ADuC7026 on LPT1; with an I2C port, the "
                 "ADuC7026 on a simulated adapter of that name; with a serial port, its UART "
                 "loader behind a simulated serial port of that name");
    auto* port =
        app.add_option("--port", options.port,
                       "port of the adapter: lpt1, lpt2, lpt3 (parallel port), /dev/i2c-N "
                       "(also i2c-N: a Linux I2C adapter), or a serial port to the chip's UART "
                       "kernel (/dev/ttyUSB0, /dev/serial/by-id/..., any terminal device; "
                       "COM1 to COM256 on Windows)")
            ->check(CLI::Validator(
                [](std::string& text) {
                    const std::optional<std::string> port = CanonicalPort(text);
                    if (!port)
                        return "not lpt1, lpt2, lpt3, /dev/i2c-N, i2c-N or a serial port: " + text;
                    text = *port;
                    return std::string();
                },
                ""))
            ->type_name("PORT")
            ->capture_default_str();
    std::string speed_text;
    // Read as text and checked here: CLI11's integers would take "0x10" and "1e3".
    auto* speed = app.add_option("--speed", speed_text,
                                 "speed slider position, 0 (slowest) to 10000; default 8000")
                      ->type_name("INT:[0..10000]");
    std::string baud_text;
    auto* baud = app.add_option("--baud", baud_text,
                                "baud rate on a serial port; default 9600 (common: 1200 to "
                                "115200; any rate the device takes)")
                     ->type_name("RATE");
    auto* trace = app.add_option("--trace", options.trace,
                                 "write a VCD trace of SCL and SDA (simulated bus); with an I2C "
                                 "port, a log of the transactions")
                      ->type_name("FILE");
    auto* flash =
        app.add_option("--sim-flash", options.sim_flash,
                       "flash image of the simulated chip, loaded at start, saved at the end")
            ->type_name("FILE");
    app.add_flag("-q,--quiet", options.quiet, "print only the result and errors");
    app.add_flag("-v,--verbose", options.verbose,
                 "print every exchange on the wire as hex bytes on stderr: each packet out, "
                 "each reply in, each retry and wait");
    app.add_option("--lang", options.lang,
                   "language of the texts: zh (Chinese) or en (English); by default the "
                   "locale's: zh_* and C give Chinese, every other locale English")
        ->check(CLI::IsMember({"zh", "en"}))
        ->type_name("LANG");
    // Every pin is said as the chip's: 0 or assert is the chip's pin low.
    auto* reset_pin =
        app.add_option("--reset-pin", options.reset_pin,
                       "the host line wired to the chip's RESET: D0..D5 (parallel port), dtr or "
                       "rts (serial port), gpiochipN:OFFSET or a GPIO line's name; ~LINE: "
                       "through an inverter. Pins are the chip's: assert (0) = the chip's pin "
                       "low")
            ->type_name("LINE");
    auto* bm_pin = app.add_option("--bm-pin", options.bm_pin,
                                  "the host line wired to the chip's BM (P0.0), as --reset-pin")
                       ->type_name("LINE");
    auto* before =
        app.add_option("--before", options.before,
                       "entering download mode: manual (a person presses reset), reset "
                       "(the default with --reset-pin: BM low, RESET pulsed, then the loader "
                       "is asked) or a sequence such as bm=0,reset=0,10ms,reset=1,50ms")
            ->type_name("HOW");
    auto* after = app.add_option("--after", options.after,
                                 "after the job: run (the loader's Run command, as --run), "
                                 "reset (BM released, RESET pulsed), hold (RESET kept low) or "
                                 "none (the default); the pins end released, RESET low under hold")
                      ->type_name("WHAT");

    CLI::Option* log = nullptr;
    for (const CommandSpec& command : CommandTable()) {
        CLI::App* sub = app.add_subcommand(command.name, command.help);
        sub->footer(kCommandFooter);
        if (TakesFile(command))
            sub->add_option("FILE", options.file, "Intel HEX file")->required()->type_name("");
        // "doctor --port P": the port may follow the command's name.
        if (command.needs == Needs::Ports)
            sub->fallthrough();
        if (std::string_view(command.name) == "download") {
            sub->add_flag("--verify", options.verify, "verify after the download");
            sub->add_flag("--run", options.run, "run the program after the download");
            auto* repeat = sub->add_flag("--repeat", options.repeat,
                                         "production: one board after the other, each new "
                                         "board when it answers, until Ctrl-C");
            log = sub->add_option("--log", options.log,
                                  "with --repeat: append each board's line, with a timestamp, "
                                  "to this file")
                      ->type_name("FILE")
                      ->needs(repeat);
        }
    }
    app.add_flag("--json", options.json,
                 "one JSON object a line on stdout for each step, progress value, message "
                 "and the result");

    std::vector<std::string> arguments;
    std::string unreadable;
    if (!Utf8Arguments(argc, argv, arguments, unreadable)) {
        WriteText(stderr, "pelicoro-cli: " + unreadable + "\n");
        return kExitUsage;
    }
    std::vector<char*> utf8_argv;
    for (std::string& argument : arguments)
        utf8_argv.push_back(argument.data());

    try {
        app.parse(static_cast<int>(utf8_argv.size()), utf8_argv.data());
        if ((!trace->empty() || !flash->empty()) && !options.simulate) {
            throw CLI::ValidationError("--trace and --sim-flash", "need --simulate");
        }
        if (!flash->empty() && options.sim_flash.empty())
            throw CLI::ValidationError("--sim-flash", "needs a file name");
        if (!trace->empty() && options.trace.empty())
            throw CLI::ValidationError("--trace", "needs a file name");
        if (!log->empty() && options.log.empty())
            throw CLI::ValidationError("--log", "needs a file name");
        if (!speed->empty()) {
            long long value = 0;
            if (!ParseSpeed(speed_text, value)) {
                throw CLI::ValidationError("--speed",
                                           "a decimal number from 0 to 10000 is "
                                           "expected, not \"" +
                                               speed_text + "\"");
            }
            if (value < 0 || value > 10000) {
                throw CLI::ValidationError("--speed",
                                           speed_text + " is not in the range 0 to 10000");
            }
            options.speed = static_cast<int>(value);
        }
        if (!baud->empty()) {
            long long value = 0;
            if (!ParseSpeed(baud_text, value) || value < 1 || value > kHighestBaud) {
                throw CLI::ValidationError("--baud", "a decimal rate from 1 to " +
                                                         std::to_string(kHighestBaud) +
                                                         " is expected, not \"" + baud_text + "\"");
            }
            options.baud = static_cast<std::uint32_t>(value);
        }
        const PinsGiven given{!reset_pin->empty(), !bm_pin->empty(), !before->empty(),
                              !after->empty()};
        if (given.reset || given.bm || given.before || given.after) {
            // The pins' reasons are said in the user's language, which is known by now.
            UseLanguage(options.lang.empty() ? LanguageFromEnvironment()
                                             : *ParseLanguage(options.lang));
        }
        CheckPins(options, given);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        // The parse failed, so the flag is looked for as written.
        for (int i = 1; i < argc; ++i) {
            if (std::string(argv[i]) == "--json") {
                JsonEvents::Result result;
                result.exit_code = kExitUsage;
                result.text = e.what();
                JsonEvents(stdout).Finish(result);
                break;
            }
        }
        return kExitUsage;
    }
    options.command = app.get_subcommands().front()->get_name();
    options.port_named = !port->empty();
    return std::nullopt;
}

}  // namespace pelicoro::cli
