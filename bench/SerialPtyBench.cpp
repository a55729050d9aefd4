// SPDX-License-Identifier: GPL-2.0-or-later
// 9. A whole download and verify of the 62 KB file over a real pseudo-terminal: the serial
// link opens the slave side, a stand-in UART loader of this file's own (on the simulated
// board's PacketKernel) answers on the master side in a thread of its own, and a counting
// SerialSystem counts the link's system calls. The pty keeps no rate, so the time the bytes
// need on a cable is computed from the bytes that went each way.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/DownloadSupport.h"
#include "link/SerialLink.h"
#include "link/SerialPort.h"
#include "link/SerialSystem.h"
#include "sim/PacketKernel.h"

namespace pelicoro::bench {
namespace {

constexpr std::uint32_t kRates[] = {9600, 57600, 115200};

// The real system calls, each counted on its way through. A read that finds nothing
// (EAGAIN) is counted apart, so the table shows how often the reply was not there yet.
class CountingSerialSystem final : public SerialSystem {
public:
    explicit CountingSerialSystem(SerialSystem& inner) : inner_(inner) {}

    std::uint64_t writes = 0, reads = 0, empty_reads = 0, polls = 0, others = 0;
    std::uint64_t bytes_written = 0, bytes_read = 0;

    int Open(const std::string& path, int flags) override {
        ++others;
        return inner_.Open(path, flags);
    }
    int Close(int fd) override {
        ++others;
        return inner_.Close(fd);
    }
    ssize_t Read(int fd, void* buffer, std::size_t count) override {
        ++reads;
        const ssize_t n = inner_.Read(fd, buffer, count);
        if (n > 0)
            bytes_read += static_cast<std::uint64_t>(n);
        else if (n < 0 && (inner_.Errno() == EAGAIN || inner_.Errno() == EWOULDBLOCK))
            ++empty_reads;
        return n;
    }
    ssize_t Write(int fd, const void* buffer, std::size_t count) override {
        ++writes;
        const ssize_t n = inner_.Write(fd, buffer, count);
        if (n > 0)
            bytes_written += static_cast<std::uint64_t>(n);
        return n;
    }
    int Poll(int fd, short events, short& revents, int timeout_ms) override {
        ++polls;
        return inner_.Poll(fd, events, revents, timeout_ms);
    }
    int GetSettings(int fd, termios2& settings) override {
        ++others;
        return inner_.GetSettings(fd, settings);
    }
    int SetSettings(int fd, const termios2& settings) override {
        ++others;
        return inner_.SetSettings(fd, settings);
    }
    int Flush(int fd, int queue) override {
        ++others;
        return inner_.Flush(fd, queue);
    }
    int SetExclusive(int fd, bool on) override {
        ++others;
        return inner_.SetExclusive(fd, on);
    }
    int GetExclusive(int fd, bool& on) override {
        ++others;
        return inner_.GetExclusive(fd, on);
    }
    int GetModemLines(int fd, int& lines) override {
        ++others;
        return inner_.GetModemLines(fd, lines);
    }
    int SetModemLines(int fd, int lines) override {
        ++others;
        return inner_.SetModemLines(fd, lines);
    }
    int Lock(int fd, int operation) override {
        ++others;
        return inner_.Lock(fd, operation);
    }
    int Errno() const override { return inner_.Errno(); }
    std::string OwnerGroup(const std::string& path) override { return inner_.OwnerGroup(path); }
    std::vector<std::string> ListDirectory(const std::string& path) override {
        return inner_.ListDirectory(path);
    }
    bool ReadFile(const std::string& path, std::string& contents) override {
        return inner_.ReadFile(path, contents);
    }
    std::string ResolvePath(const std::string& path) override { return inner_.ResolvePath(path); }

private:
    SerialSystem& inner_;
};

// The master side of a pseudo-terminal, answered in a thread of its own: the bytes the
// slave's program writes go to OnBytes as the master reads them, and Send writes back.
class PtyMaster {
public:
    PtyMaster() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            throw std::runtime_error("no pseudo-terminal");
        slave_ = ptsname(master_);
        if (pipe2(stop_, O_CLOEXEC) != 0)
            throw std::runtime_error("no pipe");
    }
    virtual ~PtyMaster() {
        Stop();
        close(stop_[0]);
        close(stop_[1]);
        close(master_);
    }
    PtyMaster(const PtyMaster&) = delete;
    PtyMaster& operator=(const PtyMaster&) = delete;

    const std::string& SlavePath() const { return slave_; }
    // The derived class starts the thread once it is whole.
    void Start() {
        thread_ = std::thread([this] { Loop(); });
    }
    // Ends the thread; what it counted is final afterwards.
    void Stop() {
        if (!thread_.joinable())
            return;
        const char byte = 0;
        while (write(stop_[1], &byte, 1) < 0 && errno == EINTR) {
        }
        thread_.join();
    }
    std::int64_t cpu_ns = 0;  // the thread's CPU time, once stopped

protected:
    virtual void OnBytes(const std::uint8_t* bytes, std::size_t count) = 0;
    void Send(const std::uint8_t* data, std::size_t count) {
        std::size_t sent = 0;
        while (sent < count) {
            const ssize_t w = write(master_, data + sent, count - sent);
            if (w > 0)
                sent += static_cast<std::size_t>(w);
            else if (w < 0 && errno != EINTR && errno != EAGAIN)
                return;
        }
    }

private:
    void Loop() {
        std::uint8_t bytes[512];
        for (;;) {
            pollfd fds[2] = {{master_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            if (fds[1].revents != 0)
                break;
            if ((fds[0].revents & POLLIN) == 0) {
                // No program holds the slave side (POLLHUP) between its close and the stop.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            const ssize_t n = read(master_, bytes, sizeof bytes);
            if (n > 0)
                OnBytes(bytes, static_cast<std::size_t>(n));
        }
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        cpu_ns = std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
    }

    int master_ = -1;
    int stop_[2] = {-1, -1};
    std::string slave_;
    std::thread thread_;
};

// The UART loader on the master side, answering every request as soon as it has it whole:
// the backspace with the 24 characters and CR LF, a framed packet with PacketKernel's one
// reply byte, nothing after an accepted R. The chip's erase and programming times are left
// out (its clock is moved past them before each request), so what the download takes is
// the host's and the terminal layer's own time.
class PtyStandInLoader final : public PtyMaster {
public:
    PtyStandInLoader() : kernel_(clock_, faults_, sim::SimOptions{}.id_text) { Start(); }
    ~PtyStandInLoader() override { Stop(); }

    std::uint64_t identifications = 0, packets = 0;
    std::uint64_t refused = 0;  // packets answered 7
    const sim::PacketKernel& Kernel() const { return kernel_; }

private:
    void OnBytes(const std::uint8_t* bytes, std::size_t count) override {
        for (std::size_t i = 0; i < count; ++i)
            Take(bytes[i]);
    }

    void Take(std::uint8_t byte) {
        if (kernel_.Running())
            return;
        if (pending_.empty() && byte != 0x07) {
            // Between packets only the backspace means something.
            if (byte == 0x08) {
                ++identifications;
                std::vector<std::uint8_t> reply(kernel_.Identification().begin(),
                                                kernel_.Identification().end());
                reply.push_back('\r');
                reply.push_back('\n');
                Send(reply.data(), reply.size());
            }
            return;
        }
        pending_.push_back(byte);
        if (pending_.size() == 2 && pending_[1] != 0x0E) {
            pending_.clear();
            return;
        }
        if (pending_.size() < 3 || pending_.size() != std::size_t{pending_[2]} + 4u)
            return;
        ++packets;
        // The chip has finished the work of the packet before.
        clock_.AdvanceUs(kernel_.BusyUntilUs() - clock_.NowUs() + 1);
        const sim::PacketKernel::Outcome outcome =
            kernel_.HandlePacket(pending_.data(), pending_.size());
        pending_.clear();
        if (outcome.reply != sim::PacketKernel::kAck)
            ++refused;
        Send(&outcome.reply, 1);
        if (outcome.run)
            kernel_.StartProgram();
    }

    VirtualClock clock_;
    sim::SimFaults faults_;
    sim::PacketKernel kernel_;
    std::vector<std::uint8_t> pending_;
};

// The terminal layer's own round trip, for reference: one byte back for every
// kRequestBytes that come, nothing looked at.
constexpr std::size_t kRequestBytes = 25;  // a write packet of a 16-byte record

class PtyEcho final : public PtyMaster {
public:
    PtyEcho() { Start(); }
    ~PtyEcho() override { Stop(); }

private:
    void OnBytes(const std::uint8_t*, std::size_t count) override {
        got_ += count;
        while (got_ >= kRequestBytes) {
            got_ -= kRequestBytes;
            const std::uint8_t ack = 6;
            Send(&ack, 1);
        }
    }
    std::size_t got_ = 0;
};

// The flash holds every byte of the file: the UART kernel gets the loader's word at 0x14 to
// 0x17 unchanged, as the file has it.
bool HoldsWholeFile(const sim::PacketKernel& kernel) {
    const auto& flash = kernel.Flash();
    for (std::uint32_t a = 0; a < sim::kUserFlashSize; ++a) {
        if (flash[a] != PatternByte(a))
            return false;
    }
    return true;
}

// The calling thread's CPU time so far in user mode and in the kernel, in microseconds
// (the kernel keeps it in ticks where it has no finer count).
struct ThreadTimes {
    double user_us = 0, system_us = 0;
};
ThreadTimes ThreadTimesNow() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    auto us = [](const timeval& t) { return double(t.tv_sec) * 1e6 + double(t.tv_usec); };
    return {us(u.ru_utime), us(u.ru_stime)};
}

// Download and verify of the 62 KB file over the pseudo-terminal at the rate (argument),
// from the port's opening to its closing, as the command line runs it. Real time is the
// whole; CPU time is the host thread's.
void BM_SerialPtyDownload(benchmark::State& state) {
    const auto baud = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        PtyStandInLoader loader;
        CountingSerialSystem system(DefaultSerialSystem());
        SystemClock clock;
        SerialLink link(loader.SlavePath(), baud, clock, system);
        QuietConsole console;
        console.file_path = File().path;
        console.auto_verify = 1;
        Session session(link, console);
        const ThreadTimes before = ThreadTimesNow();
        state.ResumeTiming();
        if (session.Start().kind != Link::StartResult::Kind::Ok) {
            state.SkipWithError("the serial port did not open");
            break;
        }
        const CommandOutcome outcome = session.commands.DownloadCommand();
        session.Stop();
        state.PauseTiming();
        const ThreadTimes after = ThreadTimesNow();
        loader.Stop();
        if (outcome != CommandOutcome::Succeeded || console.status_line != "校验成功！" ||
            loader.refused != 0 || !HoldsWholeFile(loader.Kernel())) {
            state.SkipWithError("download and verify failed");
            break;
        }
        const std::uint64_t exchanges = loader.identifications + loader.packets;
        state.counters["exchanges"] = static_cast<double>(exchanges);
        state.counters["identifications"] = static_cast<double>(loader.identifications);
        state.counters["writes"] = static_cast<double>(system.writes);
        state.counters["reads"] = static_cast<double>(system.reads);
        state.counters["empty_reads"] = static_cast<double>(system.empty_reads);
        state.counters["polls"] = static_cast<double>(system.polls);
        state.counters["other_calls"] = static_cast<double>(system.others);
        state.counters["bytes_out"] = static_cast<double>(system.bytes_written);
        state.counters["bytes_in"] = static_cast<double>(system.bytes_read);
        state.counters["loader_cpu_ms"] = static_cast<double>(loader.cpu_ns) / 1e6;
        state.counters["user_us_per_exchange"] =
            (after.user_us - before.user_us) / static_cast<double>(exchanges);
        state.counters["system_us_per_exchange"] =
            (after.system_us - before.system_us) / static_cast<double>(exchanges);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SerialPtyDownload)
    ->ArgName("baud")
    ->Arg(kRates[0])
    ->Arg(kRates[1])
    ->Arg(kRates[2])
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Apply([](benchmark::internal::Benchmark* b) { Repeated(b, 5, 0); });

// The same exchange with nothing of the program's in it: a write of a record packet's 25
// bytes, a poll, a read of the one-byte reply, straight on a raw slave descriptor, the
// master answering in its thread. What the terminal layer and the two threads' wake-ups
// cost per exchange on this machine.
void BM_PtyBareExchange(benchmark::State& state) {
    PtyEcho echo;
    const int fd = open(echo.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios t{};
    if (fd < 0 || tcgetattr(fd, &t) != 0) {
        state.SkipWithError("the slave side did not open");
        return;
    }
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    std::uint8_t request[kRequestBytes] = {0x07, 0x0E, 21, 'W'};
    std::uint64_t bad = 0;
    const ThreadTimes before = ThreadTimesNow();
    for (auto _ : state) {
        if (write(fd, request, sizeof request) != static_cast<ssize_t>(sizeof request))
            ++bad;
        pollfd p{fd, POLLIN, 0};
        std::uint8_t reply = 0;
        if (poll(&p, 1, 1000) != 1 || read(fd, &reply, 1) != 1 || reply != 6)
            ++bad;
    }
    const ThreadTimes after = ThreadTimesNow();
    close(fd);
    if (bad != 0)
        state.SkipWithError("an exchange failed");
    const double n = static_cast<double>(state.iterations());
    state.counters["user_us_per_exchange"] = (after.user_us - before.user_us) / n;
    state.counters["system_us_per_exchange"] = (after.system_us - before.system_us) / n;
}
BENCHMARK(BM_PtyBareExchange)->UseRealTime()->Apply([](benchmark::internal::Benchmark* b) {
    Repeated(b, 5, 0.2);
});

}  // namespace

void PrintSerialPty(const KeepingReporter& r) {
    std::printf(
        "\n== 9. Download + verify of the 62 KB file over a pseudo-terminal (stand-in loader in "
        "a thread) ==\n");
    std::vector<std::string> names;
    for (std::uint32_t baud : kRates)
        names.push_back("BM_SerialPtyDownload/baud:" + std::to_string(baud));
    std::vector<std::string> needed = names;
    needed.push_back("BM_PtyBareExchange");
    if (r.Missing(needed))
        return;
    const double bare_us = r.RealSeconds("BM_PtyBareExchange") * 1e6;
    const std::string& first = names.front();
    std::printf(
        "exchanges %.0f (%.0f identification), bytes host to chip %.0f, chip to host %.0f\n",
        r.Counter(first, "exchanges"), r.Counter(first, "identifications"),
        r.Counter(first, "bytes_out"), r.Counter(first, "bytes_in"));
    std::printf(
        "bare exchange on the pty (write 25, poll, read 1; no program): %.1f us, its CPU %.1f us "
        "user + %.1f us kernel\n",
        bare_us, r.Counter("BM_PtyBareExchange", "user_us_per_exchange"),
        r.Counter("BM_PtyBareExchange", "system_us_per_exchange"));
    std::printf("%8s %9s %9s %9s %9s %9s | %9s %9s %9s\n", "", "measured", "host CPU", "stand-in",
                "wire", "sum", "wall", "host CPU", "stand-in");
    std::printf("%8s %9s %9s %9s %9s %9s | %9s %9s %9s\n", "baud", "s", "s", "CPU s", "s", "s",
                "us/exch", "us/exch", "CPU us");
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        const double wall = r.RealSeconds(name);
        const double cpu = r.CpuSeconds(name);
        const double stand_in = r.Counter(name, "loader_cpu_ms") / 1e3;
        const double bytes = r.Counter(name, "bytes_out") + r.Counter(name, "bytes_in");
        const double wire = bytes * 10.0 / kRates[i];
        const double n = r.Counter(name, "exchanges");
        std::printf("%8u %9.3f %9.3f %9.3f %9.2f %9.2f | %9.1f %9.1f %9.1f\n", kRates[i], wall, cpu,
                    stand_in, wire, wall + wire, wall / n * 1e6, cpu / n * 1e6, stand_in / n * 1e6);
    }
    std::printf("the downloading thread's CPU per exchange:");
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::printf(" %u baud %.1f us user + %.1f us kernel%s", kRates[i],
                    r.Counter(names[i], "user_us_per_exchange"),
                    r.Counter(names[i], "system_us_per_exchange"),
                    i + 1 < names.size() ? ";" : "\n");
    }
    std::printf("system calls per exchange (the serial port's):\n");
    std::printf("%8s %9s %9s %14s %9s %12s\n", "baud", "writes", "reads", "of them empty", "polls",
                "other calls");
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        const double n = r.Counter(name, "exchanges");
        std::printf("%8u %9.3f %9.3f %14.3f %9.3f %12.0f\n", kRates[i],
                    r.Counter(name, "writes") / n, r.Counter(name, "reads") / n,
                    r.Counter(name, "empty_reads") / n, r.Counter(name, "polls") / n,
                    r.Counter(name, "other_calls"));
    }
    std::printf(
        "(measured: wall time from the port's opening to its closing, the stand-in's thread and "
        "the\n terminal layer included; host CPU: the downloading thread's; wire: the bytes both "
        "ways\n x 10 bits / baud; sum: measured + wire, what a cable takes without the chip's "
        "erase and\n programming times and a USB bridge's latency, which are not included; other "
        "calls: open,\n settings, flush, lock, close, for the whole run)\n");
}

}  // namespace pelicoro::bench
