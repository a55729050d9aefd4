// SPDX-License-Identifier: GPL-2.0-or-later
// pelicoro-cli: the options (cli/Options), the commands (cli/CommandTable) and the job
// around them: the file read first, then the port, the command, and the end of the run.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/Clock.h"
#include "cli/CliConsole.h"
#include "cli/CommandTable.h"
#include "cli/Job.h"
#include "cli/JsonEvents.h"
#include "cli/Options.h"
#include "cli/StopSignals.h"
#include "cli/TextOutput.h"
#include "console/FilePath.h"
#include "console/Text.h"
#include "link/BitBangI2C.h"
#include "link/WireLogTransport.h"
#include "operations/DownloadMode.h"
#include "operations/Session.h"
#include "ports/PortRegistry.h"

namespace {

using namespace pelicoro;
using namespace pelicoro::cli;

// Opens the port, runs the command on its session and ends the run: the port put to rest,
// the simulator's files written, a stop said. scanned holds the file when the command
// needs one.
int RunDeviceCommand(const CommandSpec& command, Job& job, std::optional<HexScanner>& scanned) {
    const Options& options = job.options;
    CliConsole& console = job.console;
    SystemClock clock;
    job.clock = &clock;
    PortRequest request;
    request.port = options.port;
    request.baud = options.baud;
    request.simulate = options.simulate;
    request.sim.flash_file = options.sim_flash;
    request.sim.trace_file = options.trace;
    request.pins = options.pins;
    PortOpening opening = OpenPort(request, clock);
    if (!opening) {
        console.ShowMessage(RefusalText(opening.refusal, false), MessageIcon::Error,
                            opening.refusal.title);
        job.result.failure.reason = "port_unavailable";
        return kExitFailed;
    }
    OpenedPort& port = *opening.port;
    // --verbose: every exchange on the wire, on stderr with the rest.
    std::optional<WireLogTransport> wire_log;
    if (options.verbose) {
        ChipTransport& transport = port.GetLink().Transport();
        // The bit-banged bus counts the times the chip held SCL: those waits are said too.
        WireLogTransport::HoldCounter holds;
        if (const auto* bus = dynamic_cast<const BitBangI2C*>(&transport)) {
            holds = [bus] {
                return WireLogTransport::SclHolds{bus->Stretches(), bus->StretchTimeouts()};
            };
        }
        wire_log.emplace(
            transport, [&console](const std::string& line) { console.PrintLine(line); }, holds);
    }
    ChipTransport* wire = wire_log ? &*wire_log : nullptr;
    std::optional<Session> session_holder;
    if (scanned)
        session_holder.emplace(port.GetLink(), console, std::move(*scanned), wire);
    else
        session_holder.emplace(port.GetLink(), console, wire);
    Session& session = *session_holder;
    job.session = &session;

    bool started = false;
    try {
        const Link::StartResult start = StartPort(port, console);
        if (start.kind == Link::StartResult::Kind::Refused) {
            console.ShowMessage(RefusalText(start, true), MessageIcon::Error, start.title);
            session.Stop();
            job.result.failure.reason = "port_failure";
            return kExitPort;
        }
        started = true;
        if (!options.quiet && port.Controls().baud) {
            console.Print("[baud] " + std::to_string(options.baud) +
                          " baud on the serial port: --speed has no effect");
        } else if (!options.quiet && !port.Controls().speed) {
            console.Print("[speed] the I2C adapter sets the clock: --speed has no effect");
            if (JsonEvents* events = console.Events())
                events->Speed(options.speed, 0, true);
        } else if (!options.quiet) {
            // What the speed position means on this PC: the wait is a count of empty steps,
            // and every port access costs its own time.
            port.MeasureSpeed();
            const std::optional<SclEstimate> scl = port.EstimateScl(options.speed);
            console.Print("[speed] SCL about " + (scl ? scl->text : std::string("?")) +
                          " at --speed " + std::to_string(options.speed) +
                          " (estimated for this PC)");
            if (JsonEvents* events = console.Events())
                events->Speed(options.speed, scl ? scl->hz : 0, false);
        }
    } catch (const TransportFailure& failure) {
        console.ShowMessage(failure.Message(), MessageIcon::Error, failure.Title());
        session.Stop();
        job.result.failure.reason = "port_failure";
        return kExitPort;
    }

    // The chip's RESET and BM, held by the port since its start: every identification
    // enters download mode through them, and the job ends as --after says.
    DownloadMode mode(port.Pins(), options.pins, clock);
    session.commands.SetDownloadMode(&mode);
    int code = kExitOk;
    {
        // A production run makes a job of each board itself.
        std::optional<DownloadJob> pin_job;
        if (!options.repeat)
            pin_job.emplace(mode);
        code = command.run(job);
        if (session.chip.ChipOK == -1)
            job.result.chip_id = session.chip.ChipID;
        if (code == kExitOk && !options.repeat) {
            const CommandOutcome after = session.commands.AfterJob();
            if (after == CommandOutcome::TransportFailed)
                code = kExitPort;
            else if (after != CommandOutcome::Succeeded)
                code = kExitFailed;
        }
        // A production run sets its own: the reason of its last failed board.
        if (!options.repeat)
            job.result.failure = session.commands.LastFailure();
        if (pin_job) {
            // After a failure of the port itself, its message has said all.
            if (const PinStatus left = pin_job->Finish(); !left && code != kExitPort) {
                console.ShowMessage(left.reason, MessageIcon::Error, Tr("引脚错误"));
                if (code == kExitOk) {
                    code = kExitFailed;
                    job.result.failure.reason = "pin_failure";
                }
            }
        }
    }

    if (started)
        session.Stop();
    // The job's own result stands printed above; these come after it.
    for (const std::string& problem : port.Finish()) {
        console.Print(problem);
        if (code == kExitOk) {
            code = kExitFailed;
            job.result.failure.reason = "simulator_files";
        }
    }

    // A production run ends by a signal: its summary has said so.
    if (const int signal = StopSignal(); signal != 0 && !options.repeat) {
        const std::string name = SignalName(signal);
        if (!console.StopReport().empty()) {
            console.Print("interrupted by " + name + ": " + DisplayText(console.StopReport()));
        } else {
            console.Print("interrupted by " + name +
                          " after the chip's last exchange: the result above stands");
        }
        job.result.failure.reason = "stopped";
        return kExitSignalBase + signal;
    }
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    PrepareStandardStreams();
    Options options;
    if (const std::optional<int> code = ParseOptions(argc, argv, options))
        return *code;

    const Language language =
        options.lang.empty() ? LanguageFromEnvironment() : *ParseLanguage(options.lang);
    if (const std::string why = UseLanguage(language); !why.empty())
        std::fprintf(stderr, "pelicoro-cli: %s; the texts stay Chinese\n", why.c_str());

    CliConsole console(stderr, IsTerminal(stderr), options.quiet);
    JsonEvents events(stdout);
    if (options.json)
        console.SetEvents(&events);
    console.speed = options.speed;
    console.file_path = options.file;
    console.auto_verify = options.verify ? 1 : 0;
    console.auto_run = options.run ? 1 : 0;

    const CommandSpec& command = *FindCommand(options.command);
    JsonEvents::Result result;
    Job job{options, console, result};
    result.command = command.name;
    const auto finish = [&](int code) {
        if (options.json) {
            // A lost event is a lost result, as a trace that could not be written is.
            if (!events.WriteFailure().empty() && code == kExitOk)
                code = kExitFailed;
            result.exit_code = code;
            // A production run's texts follow its outcome, not its last board.
            if (result.status_line.empty())
                result.status_line = console.LastResult();
            if (const int signal = StopSignal(); signal != 0)
                result.signal = SignalName(signal);
            result.stop_report = console.StopReport();
            events.Finish(result);
            if (const std::string& why = events.WriteFailure(); !why.empty()) {
                WriteText(stderr,
                          "pelicoro-cli: the --json events could not be written to "
                          "standard output: " +
                              why + "\n");
                if (code == kExitOk)
                    code = kExitFailed;
            }
        }
        if (job.log != nullptr)
            std::fclose(job.log);
        return code;
    };
    if (command.needs == Needs::Nothing)
        return finish(command.run(job));

    if (command.needs == Needs::File) {
        InstallExitSignals();
    } else {
        InstallStopSignals();
        console.stop_requested = [] { return StopSignal() != 0; };
    }
    if (!options.log.empty()) {
        // Before the chip is touched: a run that cannot keep its log does not start.
        job.log = OpenFile(options.log, "ae");
        if (job.log == nullptr) {
            console.Print("log file " + options.log + ": " + std::strerror(errno));
            return finish(kExitFailed);
        }
    }

    // The file is read and checked before the port is opened (and the simulated flash
    // image locked): a refused file puts nothing on the wire.
    std::optional<HexScanner> scanned;
    if (command.needs == Needs::File || command.needs == Needs::FileAndChip) {
        scanned.emplace(console);
        job.line_count = scanned->ScanHexFile(options.file);
        if (job.line_count == 0) {
            if (const int signal = StopSignal(); signal != 0) {
                console.Print(std::string("interrupted by ") + SignalName(signal) +
                              " while the HEX file was read: the chip was not touched");
                return finish(kExitSignalBase + signal);
            }
            console.Print("HEX file refused: " + options.file);
            result.failure = {"bad_file", scanned->RefusalLine(), scanned->RefusalKind()};
            return finish(kExitFailed);
        }
        job.file = &*scanned;
    }
    if (command.needs == Needs::File)
        return finish(command.run(job));
    if (command.needs == Needs::Ports) {
        SystemClock clock;
        job.clock = &clock;
        return finish(command.run(job));
    }
    return finish(RunDeviceCommand(command, job, scanned));
}
