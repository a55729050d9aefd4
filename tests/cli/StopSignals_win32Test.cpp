// Ctrl-C on Windows: the console's control handler takes the stop path that SIGINT takes on
// Linux.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "cli/StopSignals.h"
#include "support/WindowsConsole.h"

namespace pelicoro::cli {
namespace {

TEST(StopSignalsTest, CtrlCAsksTheCommandToStopAsSigintDoes) {
    PELICORO_NEED_CONSOLE();
    EXPECT_EQ(StopSignal(), 0);
    InstallStopSignals();
    ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
    // The console calls the handler on a thread of its own.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (StopSignal() == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(StopSignal(), SIGINT);
    EXPECT_STREQ(SignalName(StopSignal()), "Ctrl-C");
    EXPECT_EQ(128 + StopSignal(), 130) << "the exit code a shell gives a job Ctrl-C ended";
}

}  // namespace
}  // namespace pelicoro::cli
