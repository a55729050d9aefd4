// SPDX-License-Identifier: GPL-2.0-or-later
// The download program: a whole download of the 62 KB user flash on the simulated chip, the
// HEX scan of that file against srec_cat, a chip as slow as a real one, what the speed
// slider's positions make of the download on this machine, the system calls of that
// download through the ppdev driver, the bus speed estimate against the SCL frequency on the
// simulated wire, the command line's writes to a terminal, and a download and verify over a
// pseudo-terminal to a stand-in UART loader. Each section is a file of its
// own (see DownloadSupport.h); this one runs them all and prints their summaries.

#include "bench/BenchSupport.h"
#include "bench/DownloadSupport.h"

int main(int argc, char** argv) {
    pelicoro::bench::File();  // written before any timing
    pelicoro::bench::FiftyMegabyteFile();
    // The measurement as the command line makes it: once, before anything else runs.
    pelicoro::bench::FirstCosts(0);
    pelicoro::bench::FirstCosts(1);
    const auto reporter = pelicoro::bench::RunAll(argc, argv);
    pelicoro::bench::PrintDownload(*reporter);
    pelicoro::bench::PrintScan(*reporter);
    pelicoro::bench::PrintSpeedTable(*reporter);
    pelicoro::bench::PrintPpdev(*reporter);
    pelicoro::bench::PrintEstimate(*reporter);
    pelicoro::bench::PrintTerminal(*reporter);
    pelicoro::bench::PrintSerialPty(*reporter);
    return 0;
}
