// SPDX-License-Identifier: GPL-2.0-or-later
// The stand-in UART loader on a pseudo-terminal, as a program of its own, for a program
// that runs elsewhere (pelicoro-cli.exe under wine, its COM port linked to the terminal):
//
//   pty_uart_loader BAUD DIR
//
// prints the terminal's path on a line and serves until its standard input ends, then
// writes into DIR what it saw: packets.txt (every request in hex, a line each, the
// backspaces included), flash.bin (the 62 KB of user flash) and state ("running" after a
// run packet, else "loader").

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "support/PtyLoader.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: pty_uart_loader BAUD DIR\n");
        return 2;
    }
    const auto baud = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
    const std::string dir = argv[2];
    pelicoro::sim::SimOptions options;
    options.faults.erase_ms_per_page = 5;
    pelicoro::test::PtyLoader loader(baud, options);
    // The terminal becomes this program's controlling terminal, in a session of its own, so
    // that no other program that opens it without O_NOCTTY takes it as its own: wine's
    // server does, and would get the SIGHUP of the hang-up when the loader closes its side.
    // The loader's own SIGHUP is ignored.
    std::signal(SIGHUP, SIG_IGN);
    setsid();
    const int own = open(loader.SlavePath().c_str(), O_RDWR);
    if (own < 0 || ioctl(own, TIOCSCTTY, 0) != 0)
        std::fprintf(stderr, "pty_uart_loader: the terminal could not be made its own\n");
    std::printf("%s\n", loader.SlavePath().c_str());
    std::fflush(stdout);

    char ignored[64];
    while (read(STDIN_FILENO, ignored, sizeof ignored) > 0) {
    }

    std::ofstream packets(dir + "/packets.txt");
    for (const auto& request : loader.Requests()) {
        std::string line;
        for (std::uint8_t byte : request) {
            char hex[4];
            std::snprintf(hex, sizeof hex, line.empty() ? "%02X" : " %02X", byte);
            line += hex;
        }
        packets << line << '\n';
    }
    const std::vector<std::uint8_t> flash = loader.Flash();
    std::ofstream(dir + "/flash.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(flash.data()),
               static_cast<std::streamsize>(flash.size()));
    std::ofstream state(dir + "/state");
    state << (loader.Running() ? "running" : "loader") << '\n';
    packets.close();
    state.close();
    return packets && state ? 0 : 1;
}
