// A whole download of the 62 KB user flash on the simulated chip, the HEX scan of that file
// against srec_cat, and what the speed slider's positions make of it on this machine.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "operations/Commands.h"
#include "protocol/ChipProtocol.h"

extern char** environ;

namespace pelicoro::bench {
namespace {

const test::TempDir& Dir() {
    static const test::TempDir dir;
    return dir;
}

const FlashFile& File() {
    static const FlashFile file = WriteFlashFile(Dir(), "flash62k.hex");
    return file;
}

// One data record and the end-of-file record: srec_cat refuses a file without data.
const std::string& TinyFile() {
    static const std::string path = Dir().WriteLines(
        "tiny.hex", {test::DataRecord(0, std::vector<std::uint8_t>(16, 0x5A)), test::EndRecord()});
    return path;
}

constexpr double kFlashBytes = static_cast<double>(sim::kUserFlashSize);

// --- 3. The download ---------------------------------------------------------------------

// What one download did on the bus, per download, and how it compares with the formula.
struct DownloadTally {
    std::uint64_t line_steps = 0;
    std::uint64_t delay_steps = 0;
    std::uint64_t allocations = 0;
    std::int64_t slept_ms = 0;
    BusCounts from_log;

    void Report(benchmark::State& state, std::int32_t delay_time, bool logged) const {
        const BusCounts want = DownloadCountsFromRecords(File());
        const double n = static_cast<double>(state.iterations());
        const double steps = static_cast<double>(line_steps) / n;
        state.counters["line_steps"] = steps;
        state.counters["formula"] = static_cast<double>(want.line_steps);
        state.counters["log_formula"] = logged ? static_cast<double>(from_log.line_steps) : -1;
        // The empty delay steps: every delay of the formula runs DelayTime + 1 of them.
        const std::uint64_t per_delay = delay_time < 0 ? 0 : std::uint64_t(delay_time) + 1;
        state.counters["delay_steps"] = static_cast<double>(delay_steps) / n;
        state.counters["delay_formula"] = static_cast<double>(want.delays * per_delay);
        const bool match =
            steps == static_cast<double>(want.line_steps) &&
            (!logged || from_log.line_steps == want.line_steps) &&
            static_cast<double>(delay_steps) / n == static_cast<double>(want.delays * per_delay);
        state.counters["match"] = match ? 1 : 0;
        state.counters["slept_ms"] = static_cast<double>(slept_ms) / n;
        state.counters["allocs"] = static_cast<double>(allocations) / n;
        state.counters["flash_B/cpu_s"] =
            benchmark::Counter(kFlashBytes * n, benchmark::Counter::kIsRate);
    }
};

template <typename Body>
DownloadTally RunDownloads(benchmark::State& state, Rig& rig, bool logged, Body body) {
    DownloadTally tally;
    BusLink& link = rig.programmer.link;
    for (auto _ : state) {
        state.PauseTiming();
        rig.pc.ClearTransactions();
        rig.pc.MutableFlash().fill(0);  // only the erase can bring the file's bytes back
        const std::uint64_t steps0 = link.LineSteps();
        const std::uint64_t delays0 = link.DelaySteps();
        const std::int64_t slept0 = rig.clock.SleptMs();
        const std::uint64_t allocs0 = AllocationCount();
        state.ResumeTiming();

        const bool ok = body();

        state.PauseTiming();
        tally.allocations += AllocationCount() - allocs0;
        tally.line_steps += link.LineSteps() - steps0;
        tally.delay_steps += link.DelaySteps() - delays0;
        tally.slept_ms += rig.clock.SleptMs() - slept0;
        if (!ok || !FlashHoldsFile(rig.pc)) {
            state.SkipWithError("the download failed or left the flash unlike the file");
            break;
        }
        if (logged)
            tally.from_log = CountsFromLog(rig.pc.Transactions());
        state.ResumeTiming();
    }
    return tally;
}

sim::SimOptions Options(bool logged) {
    sim::SimOptions options;
    if (!logged)
        options.transaction_log_limit = 0;
    return options;
}

// The Download command as the window runs it, at the top speed position 10000 (DelayTime
// 20): the command takes DelayTime from the slider, so it cannot run without a wait.
void BM_DownloadCommand_Speed10000(benchmark::State& state) {
    Rig rig(Options(true));
    rig.console.file_path = File().path;
    rig.console.speed = 10000;
    const auto tally = RunDownloads(state, rig, true, [&] {
        rig.programmer.commands.DownloadCommand();
        return rig.console.status_line == "下载成功！" && rig.console.messages == 0;
    });
    tally.Report(state, Commands::DelayForSpeed(10000), true);
}
BENCHMARK(BM_DownloadCommand_Speed10000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->Apply([](benchmark::internal::Benchmark* b) { Repeated(b, 5, 0); });

// The same download with DelayTime -1, driven through the pieces the command is made of,
// in its order: identification, scan, one erase per marked page, the write pass.
bool DownloadPieces(Rig& rig, const std::string& path) {
    Programmer& p = rig.programmer;
    p.link.DelayTime = -1;
    if (p.chip.CheckChipID() != -1)
        return false;
    const std::int32_t lines = p.scanner.ScanHexFile(path);
    if (lines == 0)
        return false;
    for (int i = 0; i < HexScanner::kPageMapSize; ++i) {
        if (p.scanner.PageMap[static_cast<std::size_t>(i)] != 1)
            continue;
        const ChipProtocol::Address address = {0, 0, static_cast<std::uint8_t>(i * 2), 0};
        if (p.chip.ErasePages(address, 1) != kAck)
            return false;
    }
    return p.commands.WriteHexFile(p.scanner.File(), lines) == 1;
}

// Argument: 1 with the simulated chip's transaction log (as the program's simulation
// runs), 0 without it.
void BM_Download_NoWait(benchmark::State& state) {
    const bool logged = state.range(0) != 0;
    Rig rig(Options(logged));
    const auto tally =
        RunDownloads(state, rig, logged, [&] { return DownloadPieces(rig, File().path); });
    tally.Report(state, -1, logged);
}
BENCHMARK(BM_Download_NoWait)
    ->ArgName("log")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Apply([](benchmark::internal::Benchmark* b) { Repeated(b, 5, 0.2); });

// --- 4. The HEX scan against srec_cat ------------------------------------------------------

void BM_HexScan(benchmark::State& state) {
    QuietConsole console;
    HexScanner scanner(console);
    const auto want = static_cast<std::int32_t>(File().record_lengths.size() + 1);
    for (auto _ : state) {
        if (scanner.ScanHexFile(File().path) != want) {
            state.SkipWithError("the scan refused the file");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(File().size) * state.iterations());
    state.counters["MB/s"] = benchmark::Counter(
        static_cast<double>(File().size) * static_cast<double>(state.iterations()) / 1e6,
        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HexScan)->Unit(benchmark::kMillisecond)->Apply([](benchmark::internal::Benchmark* b) {
    Repeated(b, 5, 0.1);
});

// srec_cat reading and checking the same file (its checksums included) and writing it out
// again to /dev/null, as a separate process: wall time, and the child's CPU time.
void SrecCat(benchmark::State& state, const std::string& path) {
    std::vector<std::string> args = {"srec_cat", path, "-intel", "-o", "/dev/null", "-intel"};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    rusage before{};
    getrusage(RUSAGE_CHILDREN, &before);
    for (auto _ : state) {
        pid_t pid = 0;
        int status = 0;
        if (posix_spawnp(&pid, "srec_cat", nullptr, nullptr, argv.data(), environ) != 0 ||
            waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("srec_cat is missing or refused the file");
            break;
        }
    }
    rusage after{};
    getrusage(RUSAGE_CHILDREN, &after);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    const double child = seconds(after.ru_utime) - seconds(before.ru_utime) +
                         seconds(after.ru_stime) - seconds(before.ru_stime);
    state.counters["child_cpu_ms"] = child * 1e3 / static_cast<double>(state.iterations());
}

void BM_SrecCat_File(benchmark::State& state) {
    SrecCat(state, File().path);
    state.SetBytesProcessed(static_cast<std::int64_t>(File().size) * state.iterations());
}
BENCHMARK(BM_SrecCat_File)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// The same for a file of one record: srec_cat's start-up, nearly alone.
void BM_SrecCat_OneRecord(benchmark::State& state) {
    SrecCat(state, TinyFile());
}
BENCHMARK(BM_SrecCat_OneRecord)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// --- 5. The speed slider -------------------------------------------------------------------

const std::vector<std::int32_t> kPositions = {0, 2000, 4000, 6000, 8000, 9000, 9500, 10000};

struct SimLink {
    explicit SimLink(std::int32_t delay_time) : pc(clock), link(pc, clock) {
        pc.InitializeWinIo();
        link.DelayTime = -1;
        link.SclHigh();
        link.SdaHigh();
        link.DelayTime = delay_time;
    }
    VirtualClock clock;
    sim::SimulatedPc pc;
    BusLink link;
};

// One line step at the slider position's DelayTime, on the simulated port.
void BM_LineStepAtPosition(benchmark::State& state) {
    SimLink rig(Commands::DelayForSpeed(static_cast<std::int32_t>(state.range(0))));
    for (auto _ : state) {
        rig.link.SclLow();
        rig.link.SclHigh();
    }
    state.counters["steps"] = 2;
}

// The delays that are no line step's: before every write, and four after each record.
void BM_BusDelayAtPosition(benchmark::State& state) {
    SimLink rig(Commands::DelayForSpeed(static_cast<std::int32_t>(state.range(0))));
    for (auto _ : state)
        rig.link.BusDelay();
    state.counters["steps"] = 1;
}

void BM_ReadSdaSim(benchmark::State& state) {
    SimLink rig(-1);
    for (auto _ : state) {
        rig.link.ReadSda();
        benchmark::DoNotOptimize(rig.link.SDA);
    }
    state.counters["steps"] = 1;
}
BENCHMARK(BM_ReadSdaSim)->Apply([](benchmark::internal::Benchmark* b) { Repeated(b, 5, 0.05); });

void ApplyPositions(benchmark::internal::Benchmark* b) {
    b->ArgName("position");
    for (std::int32_t p : kPositions)
        b->Arg(p);
    Repeated(b, 5, 0.05);
}
BENCHMARK(BM_LineStepAtPosition)->Apply(ApplyPositions);
BENCHMARK(BM_BusDelayAtPosition)->Apply(ApplyPositions);

// --- Summary -------------------------------------------------------------------------------

void PrintDownload(const KeepingReporter& r) {
    const BusCounts want = DownloadCountsFromRecords(File());
    std::printf("\n== 3. Full download of the 62 KB user flash on the simulated chip ==\n");
    if (r.Missing({"BM_DownloadCommand_Speed10000", "BM_Download_NoWait/log:1",
                   "BM_Download_NoWait/log:0"}))
        return;
    std::printf("file: %zu data records of %u bytes + end-of-file record, %ju bytes\n",
                File().record_lengths.size(), kRecordLength, File().size);
    std::printf(
        "the cost formula for its packets: %ju writes, %ju reads, %ju line steps, "
        "%ju delays, %ju SDA samples\n",
        want.writes, want.reads, want.line_steps, want.delays, want.samples);
    std::printf("pauses (virtual time): %.0f ms per download\n",
                r.Counter("BM_Download_NoWait/log:1", "slept_ms"));
    std::printf("%-40s %9s %11s %11s %11s %6s %12s %9s\n", "", "CPU ms", "line steps", "formula",
                "log+formula", "match", "flash kB/s", "allocs");
    struct Row {
        const char* what;
        const char* name;
    };
    const Row rows[] = {
        {"DownloadCommand, speed 10000 (Delay 20)", "BM_DownloadCommand_Speed10000"},
        {"pieces, DelayTime -1, chip log on", "BM_Download_NoWait/log:1"},
        {"pieces, DelayTime -1, chip log off", "BM_Download_NoWait/log:0"},
    };
    for (const Row& row : rows) {
        const double cpu = r.CpuSeconds(row.name);
        const double log = r.Counter(row.name, "log_formula");
        char log_text[32] = "-";
        if (log >= 0)
            std::snprintf(log_text, sizeof log_text, "%.0f", log);
        std::printf("%-40s %9.1f %11.0f %11.0f %11s %6s %12.1f %9.0f\n", row.what, cpu * 1e3,
                    r.Counter(row.name, "line_steps"), r.Counter(row.name, "formula"), log_text,
                    r.Counter(row.name, "match") == 1 ? "yes" : "NO", kFlashBytes / cpu / 1e3,
                    r.Counter(row.name, "allocs"));
    }
    std::printf(
        "empty delay steps at speed 10000: %.0f counted, %.0f from the formula "
        "(21 per delay)\n",
        r.Counter("BM_DownloadCommand_Speed10000", "delay_steps"),
        r.Counter("BM_DownloadCommand_Speed10000", "delay_formula"));
}

void PrintScan(const KeepingReporter& r) {
    std::printf("\n== 4. HEX scan of that file ==\n");
    if (r.Missing({"BM_HexScan", "BM_SrecCat_File", "BM_SrecCat_OneRecord"}))
        return;
    const double mb = static_cast<double>(File().size) / 1e6;
    const double scan = r.CpuSeconds("BM_HexScan");
    const double srec = r.RealSeconds("BM_SrecCat_File");
    const double srec_empty = r.RealSeconds("BM_SrecCat_OneRecord");
    const double srec_cpu = r.Counter("BM_SrecCat_File", "child_cpu_ms") / 1e3;
    const double srec_cpu_empty = r.Counter("BM_SrecCat_OneRecord", "child_cpu_ms") / 1e3;
    std::printf("%-52s %10s %10s\n", "", "ms", "MB/s");
    std::printf("%-52s %10.3f %10.1f\n", "HexScanner::ScanHexFile (CPU)", scan * 1e3, mb / scan);
    std::printf("%-52s %10.3f %10.1f\n", "srec_cat file -intel -o /dev/null -intel (wall)",
                srec * 1e3, mb / srec);
    std::printf("%-52s %10.3f %10s\n", "srec_cat, a file of one record (start-up, wall)",
                srec_empty * 1e3, "");
    std::printf("%-52s %10.3f %10.1f\n", "srec_cat less its start-up (wall)",
                (srec - srec_empty) * 1e3, mb / (srec - srec_empty));
    std::printf("%-52s %10.3f %10.1f\n", "srec_cat less its start-up (child CPU)",
                (srec_cpu - srec_cpu_empty) * 1e3, mb / (srec_cpu - srec_cpu_empty));
}

void PrintSpeedTable(const KeepingReporter& r) {
    const BusCounts want = DownloadCountsFromRecords(File());
    std::printf("\n== 5. Speed slider: line delay, line step, SCL, and a full 62 KB download ==\n");
    std::vector<std::string> needed = {"BM_ReadSdaSim", "BM_Download_NoWait/log:1",
                                       "BM_DownloadCommand_Speed10000"};
    for (std::int32_t p : kPositions) {
        needed.push_back("BM_LineStepAtPosition/position:" + std::to_string(p));
        needed.push_back("BM_BusDelayAtPosition/position:" + std::to_string(p));
    }
    if (r.Missing(needed))
        return;
    const double read_s = r.CpuSeconds("BM_ReadSdaSim");
    const double waits = r.Counter("BM_Download_NoWait/log:1", "slept_ms") / 1e3;
    const std::uint64_t extra_delays = want.delays - want.line_steps;
    std::printf(
        "counts per download: %ju line steps, %ju other delays, %ju SDA samples "
        "(%.1f ns each); waits %.2f s (40 ms per erased page)\n",
        want.line_steps, extra_delays, want.samples, read_s * 1e9, waits);
    std::printf("%9s %10s %14s %10s %12s %9s %14s\n", "position", "DelayTime", "line step us",
                "SCL kHz", "bus time s", "waits s", "download s");
    for (std::int32_t p : kPositions) {
        const std::string pos = "/position:" + std::to_string(p);
        const double step = r.CpuSeconds("BM_LineStepAtPosition" + pos) / 2;
        const double delay = r.CpuSeconds("BM_BusDelayAtPosition" + pos);
        const double bus = static_cast<double>(want.line_steps) * step +
                           static_cast<double>(extra_delays) * delay +
                           static_cast<double>(want.samples) * read_s;
        std::printf("%9d %10d %14.3f %10.2f %12.2f %9.2f %14.2f\n", p, Commands::DelayForSpeed(p),
                    step * 1e6, 1 / (3 * step) / 1e3, bus, waits, bus + waits);
    }
    const double measured = r.CpuSeconds("BM_DownloadCommand_Speed10000");
    const double nowait = r.CpuSeconds("BM_Download_NoWait/log:1");
    const std::string top = "/position:10000";
    const double top_bus =
        static_cast<double>(want.line_steps) * r.CpuSeconds("BM_LineStepAtPosition" + top) / 2 +
        static_cast<double>(extra_delays) * r.CpuSeconds("BM_BusDelayAtPosition" + top) +
        static_cast<double>(want.samples) * read_s;
    std::printf(
        "check at position 10000: bus time from the counts %.3f s; the DownloadCommand "
        "of section 3 took %.3f s of CPU\n(scan, file passes and console included) "
        "besides its %.2f s of waits; at DelayTime -1 it took %.3f s\n",
        top_bus, measured, waits, nowait);
}

}  // namespace
}  // namespace pelicoro::bench

int main(int argc, char** argv) {
    pelicoro::bench::File();  // written before any timing
    const auto reporter = pelicoro::bench::RunAll(argc, argv);
    pelicoro::bench::PrintDownload(*reporter);
    pelicoro::bench::PrintScan(*reporter);
    pelicoro::bench::PrintSpeedTable(*reporter);
    return 0;
}
