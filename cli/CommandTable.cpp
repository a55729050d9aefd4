// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/CommandTable.h"

#include <cstdio>
#include <string>

#include "cli/Job.h"
#include "cli/ProductionLoop.h"
#include "cli/StopSignals.h"
#include "doctor/Doctor.h"
#include "ports/PortRegistry.h"
#include "protocol/ChipProtocol.h"

namespace pelicoro::cli {

namespace {

int CodeOf(CommandOutcome outcome) {
    switch (outcome) {
        case CommandOutcome::Succeeded:
            return kExitOk;
        case CommandOutcome::TransportFailed:
            return kExitPort;
        case CommandOutcome::Failed:
        case CommandOutcome::Stopped:
            break;
    }
    return kExitFailed;
}

// "1 page", "3 pages"
std::string Count(int n, const char* noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

// "0-3, 5, 7-8"
std::string PageList(const HexScanner& scanner) {
    std::string out;
    int i = 0;
    while (i < HexScanner::kPageMapSize) {
        if (scanner.PageMap[static_cast<std::size_t>(i)] != 1) {
            ++i;
            continue;
        }
        int j = i;
        while (j + 1 < HexScanner::kPageMapSize &&
               scanner.PageMap[static_cast<std::size_t>(j + 1)] == 1)
            ++j;
        if (!out.empty())
            out += ", ";
        out += std::to_string(i);
        if (j > i)
            out += "-" + std::to_string(j);
        i = j + 1;
    }
    return out.empty() ? "none" : out;
}

int ListPortsCommand(Job& job) {
    JsonEvents* events = job.console.Events();
    for (const PortListing& listing : ListPorts(job.options.simulate)) {
        char line[512];
        std::snprintf(line, sizeof line, "%-14s %-9s %s", listing.port.c_str(),
                      listing.kind.c_str(), listing.description.c_str());
        // With --json, stdout holds the events alone; the list a person reads goes to
        // stderr, as every other command's output does.
        if (events != nullptr) {
            job.console.PrintLine(line);
            events->Port(listing.port, listing.kind, listing.description);
        } else {
            std::printf("%s\n", line);
        }
    }
    return kExitOk;
}

// The options that shape a production run's job, as written on the command line.
std::string RunOptions(const Options& options) {
    std::string out;
    const auto add = [&out](const std::string& word) {
        if (!out.empty())
            out += " ";
        out += word;
    };
    if (options.simulate)
        add("--simulate");
    add("--speed " + std::to_string(options.speed));
    if (options.verify)
        add("--verify");
    if (options.run)
        add("--run");
    if (!options.reset_pin.empty())
        add("--reset-pin " + options.reset_pin);
    if (!options.bm_pin.empty())
        add("--bm-pin " + options.bm_pin);
    if (!options.before.empty())
        add("--before " + options.before);
    if (!options.after.empty())
        add("--after " + options.after);
    if (!options.sim_flash.empty())
        add("--sim-flash " + options.sim_flash);
    if (!options.trace.empty())
        add("--trace " + options.trace);
    return out;
}

int CheckCommand(Job& job) {
    const HexScanner& scanner = *job.file;
    int pages = 0;
    for (int i = 0; i < HexScanner::kPageMapSize; ++i) {
        if (scanner.PageMap[static_cast<std::size_t>(i)] == 1) {
            ++pages;
            job.result.pages.push_back(i);
        }
    }
    job.result.lines = job.line_count;
    job.console.Print(job.options.file + ": " + Count(job.line_count, "line") + ", " +
                      Count(pages, "page") + ": " + PageList(scanner));
    // Not an error: the download goes on, but the user should know those bytes change. The
    // UART kernel gets the file's bytes there as they are.
    if (scanner.DataInLoaderWord() && RulesFor(PortKernel(job.options.port)).forces_loader_word)
        job.console.Print(LoaderWordNote());
    return kExitOk;
}

int IdCommand(Job& job) {
    return CodeOf(job.session->commands.ReadIdCommand());
}

int DownloadCommand(Job& job) {
    if (!job.options.repeat)
        return CodeOf(job.session->commands.DownloadScanned(job.line_count));
    ProductionLoop::Options loop_options;
    loop_options.log = job.log;
    loop_options.quiet = job.options.quiet;
    loop_options.run_line =
        ProductionLoop::RunLine(job.options.file, job.session->scanner.File().Bytes(),
                                job.options.port, RunOptions(job.options));
    ProductionLoop loop(*job.session, *job.clock, job.console, loop_options);
    const int code = loop.Run(job.line_count);
    job.result.repeat = true;
    job.result.boards = loop.Boards();
    job.result.passed = loop.Passed();
    job.result.failed = loop.Failed();
    job.result.stopped = loop.Stopped();
    // The result's texts follow its outcome: after a failed board, that board's.
    if (loop.Failed() > 0) {
        job.result.status_line = loop.LastFailedText();
        job.result.failure = loop.LastFailure();
    }
    return code;
}

// A new process has no earlier identification: verify and run identify first.
int VerifyCommand(Job& job) {
    Commands& commands = job.session->commands;
    CommandOutcome outcome = commands.ReadIdCommand();
    if (outcome == CommandOutcome::Succeeded)
        outcome = commands.VerifyScanned(job.line_count);
    return CodeOf(outcome);
}

int RunCommand(Job& job) {
    Commands& commands = job.session->commands;
    CommandOutcome outcome = commands.ReadIdCommand();
    if (outcome == CommandOutcome::Succeeded)
        outcome = commands.RunCommand();
    return CodeOf(outcome);
}

int EraseCommand(Job& job) {
    return CodeOf(job.session->commands.EraseCommand());
}

// The checks of the named port, or of every port found, one line each; the exit code says
// whether a port passed them all.
int DoctorCommand(Job& job) {
    const Options& options = job.options;
    const std::vector<std::string> ports = options.port_named
                                               ? std::vector<std::string>{options.port}
                                               : doctor::PortsToCheck(options.simulate);
    const doctor::MachineSystems systems = doctor::RealMachineSystems();
    std::vector<doctor::PortReport> reports;
    for (const std::string& port : ports) {
        PortRequest request;
        request.port = port;
        request.simulate = options.simulate;
        request.sim.flash_file = options.sim_flash;
        request.sim.trace_file = options.trace;
        request.pins = options.pins;
        if (!options.quiet)
            job.console.PrintLine("== " + port);
        reports.push_back(doctor::CheckPort(request, *job.clock, systems));
        for (const doctor::CheckResult& check : reports.back().checks) {
            if (!options.quiet || check.verdict == doctor::Verdict::Fault)
                job.console.PrintLine(doctor::CheckLine(check));
            if (JsonEvents* events = job.console.Events()) {
                events->CheckDone({port, check.name, doctor::VerdictName(check.verdict), check.text,
                                   check.hint, check.fault, check.line});
            }
        }
        if (StopSignal() != 0)
            break;
    }
    const int exit_code = doctor::DoctorExitCode(reports);
    // The check events say which check found what; the reason says which way it went.
    if (exit_code == kExitFailed)
        job.result.failure.reason = "doctor_fault";
    else if (exit_code == kExitPort)
        job.result.failure.reason = "port_unavailable";
    return exit_code;
}

constexpr CommandSpec kCommands[] = {
    {"id", "", "read the chip identification", Needs::Chip, IdCommand},
    {"check", "FILE", "check a HEX file and list the flash pages it touches", Needs::File,
     CheckCommand},
    {"download", "FILE [--verify] [--run] [--repeat [--log LOG]]",
     "identify, erase the file's pages, write the file", Needs::FileAndChip, DownloadCommand},
    {"verify", "FILE", "compare the chip's flash with a HEX file", Needs::FileAndChip,
     VerifyCommand},
    {"run", "", "start the downloaded program", Needs::Chip, RunCommand},
    {"ports", "", "list the ports there are, each with its kind (--simulate: the simulated ones)",
     Needs::Nothing, ListPortsCommand},
    {"erase", "", "identify, then erase the whole user flash", Needs::Chip, EraseCommand},
    {"doctor", "[--port P]",
     "check the machine, the adapter's lines and the chip, and say what to fix", Needs::Ports,
     DoctorCommand},
};

}  // namespace

std::span<const CommandSpec> CommandTable() {
    return kCommands;
}

const CommandSpec* FindCommand(std::string_view name) {
    for (const CommandSpec& command : kCommands) {
        if (name == command.name)
            return &command;
    }
    return nullptr;
}

}  // namespace pelicoro::cli
