// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// What the sections of the download program share: its files, the simulated chip's
// options, a ppdev kernel in front of the simulated PC, and each section's summary, which
// the program prints after all the runs in the order of its sections.

#include <cstdint>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "link/BusSpeed.h"
#include "link/PpdevPortDriver.h"
#include "sim/SimulatedPc.h"
#include "support/HexFiles.h"

namespace pelicoro::bench {

// The program's temp folder, removed at its end.
const test::TempDir& Dir();

// The whole user flash in 16-byte records (see WriteFlashFile), made on first use.
const FlashFile& File();

// The 62 KB file's data records over and over to 50 MB, then the end-of-file record. Every
// round writes the same bytes again, which the scan accepts, so the whole file is checked
// as a good one. Made on first use and removed with the folder.
struct LargeFile {
    std::string path;
    std::uintmax_t size = 0;
    std::int32_t lines = 0;
};
const LargeFile& FiftyMegabyteFile();

// The simulated chip's options: with its transaction log (as the program's simulation
// runs) or without.
sim::SimOptions Options(bool logged);

// The kernel's side of ppdev with the simulated PC behind it: one port, parport0 at 0x378,
// every register ioctl handed to the simulated port, every ioctl counted.
class SimPpdevSystem final : public PpdevSystem {
public:
    explicit SimPpdevSystem(sim::SimulatedPc& pc);

    std::int64_t spin_ns = 0;           // each ioctl busy for this long, as a real port's access is
    std::uint64_t ioctls = 0;           // every ioctl
    std::uint64_t register_ioctls = 0;  // PPRDATA, PPWDATA, PPRSTATUS, PPRCONTROL, PPWCONTROL

    int Open(const std::string& path, int) override;
    int Ioctl(int, unsigned long request, void* arg) override;
    int Close(int) override { return 0; }
    std::vector<std::string> ListDirectory(const std::string&) override { return {"parport0"}; }
    bool ReadFile(const std::string&, std::string& contents) override;
    int Errno() const override { return 5; }

private:
    sim::SimulatedPc& pc_;
};

// The measurement the command line makes at start-up, made once, as the command line does:
// on the simulated port (0) or through the ppdev driver (1). SpeedEstimateBench.cpp.
const BusCosts& FirstCosts(int port_kind);

// The sections' summaries, each in its own file.
void PrintDownload(const KeepingReporter& r);    // 3. WholeDownloadBench.cpp
void PrintScan(const KeepingReporter& r);        // 4. HexScanBench.cpp
                                                 // 4b. SlowChipBench.cpp: its table only
void PrintSpeedTable(const KeepingReporter& r);  // 5. SpeedSliderBench.cpp
void PrintPpdev(const KeepingReporter& r);       // 6. PpdevBench.cpp
void PrintEstimate(const KeepingReporter& r);    // 7. SpeedEstimateBench.cpp
void PrintTerminal(const KeepingReporter& r);    // 8. TerminalBench.cpp
void PrintSerialPty(const KeepingReporter& r);   // 9. SerialPtyBench.cpp

}  // namespace pelicoro::bench
