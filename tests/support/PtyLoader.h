// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/Clock.h"
#include "support/UartLoaderStandIn.h"

namespace pelicoro::test {

// The UART loader on the master side of a real pseudo-terminal, in a thread of its own:
// a program opens SlavePath() as its serial port and talks to the stand-in loader through
// the kernel's terminal layer (open, the settings, write, read), each reply sent when the
// loader's work and the reply's bytes on the wire at baud would have ended.
class PtyLoader {
public:
    explicit PtyLoader(std::uint32_t baud, sim::SimOptions options = {}, std::string trail = "\r\n")
        : loader_(baud, std::move(options), std::move(trail)) {
        // Close-on-exec: a program the test starts must not hold the master open.
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            throw std::runtime_error("no pseudo-terminal");
        slave_ = ptsname(master_);
        thread_ = std::thread([this] { Loop(); });
    }
    ~PtyLoader() {
        stop_ = true;
        thread_.join();
        close(master_);
    }
    PtyLoader(const PtyLoader&) = delete;
    PtyLoader& operator=(const PtyLoader&) = delete;

    const std::string& SlavePath() const { return slave_; }
    std::vector<std::vector<std::uint8_t>> FramedPackets() {
        std::lock_guard<std::mutex> lock(mutex_);
        return loader_.FramedPackets();
    }
    // Requests of any kind so far, the backspaces included.
    std::vector<std::vector<std::uint8_t>> Requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return loader_.Requests();
    }
    // How many there were.
    std::size_t RequestCount() {
        std::lock_guard<std::mutex> lock(mutex_);
        return loader_.Requests().size();
    }
    std::vector<std::uint8_t> Flash() {
        std::lock_guard<std::mutex> lock(mutex_);
        return {loader_.Kernel().Flash().begin(), loader_.Kernel().Flash().end()};
    }
    // The chip's reset in download mode, or the next board on a production line: the
    // kernel answers again, its flash erased when next_board.
    void Reset(bool next_board) {
        std::lock_guard<std::mutex> lock(mutex_);
        loader_.Kernel().Reset();
        if (next_board)
            loader_.Kernel().Flash().fill(0xFF);
    }
    bool Running() {
        std::lock_guard<std::mutex> lock(mutex_);
        return loader_.Kernel().Running();
    }

private:
    void Loop() {
        std::uint8_t bytes[512];
        while (!stop_) {
            pollfd pfd{master_, POLLIN, 0};
            const int ready = poll(&pfd, 1, 10);
            if (ready <= 0)
                continue;
            if ((pfd.revents & POLLIN) == 0) {
                // No program holds the terminal's other side (POLLHUP).
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            const ssize_t n = read(master_, bytes, sizeof bytes);
            if (n <= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            std::vector<UartLoaderStandIn::Reply> replies;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                replies = loader_.Receive(bytes, static_cast<std::size_t>(n), clock_.NowUs());
            }
            for (const UartLoaderStandIn::Reply& reply : replies) {
                const std::int64_t wait = reply.at_us - clock_.NowUs();
                if (wait > 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(wait));
                std::size_t sent = 0;
                while (sent < reply.bytes.size()) {
                    const ssize_t w =
                        write(master_, reply.bytes.data() + sent, reply.bytes.size() - sent);
                    if (w < 0 && errno != EINTR && errno != EAGAIN)
                        break;
                    if (w > 0)
                        sent += static_cast<std::size_t>(w);
                }
            }
        }
    }

    SystemClock clock_;
    std::mutex mutex_;
    UartLoaderStandIn loader_;
    int master_ = -1;
    std::string slave_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace pelicoro::test
