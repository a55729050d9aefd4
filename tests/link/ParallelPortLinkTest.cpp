#include "link/ParallelPortLink.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pelicoro {
namespace {

// Keeps the registers written and logs every call, in order: "I" start, "S" stop,
// "Wppp=vv" a write, "Rppp" a read.
class LoggingPort final : public PortDriver {
public:
    bool starts = true;
    std::uint16_t failing_write = 0;  // a write to this port fails
    std::string reason;
    std::vector<std::string> log;
    std::uint32_t data = 0x3F;
    int preferred = -1;

    bool InitializeWinIo() override {
        log.push_back("I");
        return starts;
    }
    bool GetPortVal(std::uint16_t port, std::uint32_t* value, std::uint8_t) override {
        log.push_back("R" + Hex(port));
        *value = data;
        return true;
    }
    bool SetPortVal(std::uint16_t port, std::uint32_t value, std::uint8_t) override {
        log.push_back("W" + Hex(port) + "=" + Hex(value));
        if (port == failing_write)
            return false;
        if ((port & 3) == 0)
            data = value;
        return true;
    }
    void ShutdownWinIo() override { log.push_back("S"); }
    void PreferPort(std::uint16_t base) override { preferred = base; }
    std::string FailureReason() const override { return reason; }

private:
    static std::string Hex(std::uint32_t v) {
        char text[8];
        std::snprintf(text, sizeof text, "%X", v);
        return text;
    }
};

TEST(ParallelPortLinkTest, StartAndStopPutThePortIntoItsStatesOnThePortChosen) {
    struct Case {
        const char* addr;
        std::string base;
        std::string control;
    };
    for (const Case& c :
         {Case{"&H378", "378", "37A"}, Case{"&H278", "278", "27A"}, Case{"&H3BC", "3BC", "3BE"}}) {
        const char* addr = c.addr;
        SCOPED_TRACE(addr);
        VirtualClock clock;
        LoggingPort port;
        port.data = 0xFF;  // both lines pulled low, bits 0 to 5 set
        ParallelPortLink link(port, clock);
        link.lines.PortAddr = addr;
        const std::string& base = c.base;
        const std::string& control = c.control;
        EXPECT_EQ(link.Start().kind, Link::StartResult::Kind::Ok);
        EXPECT_EQ(port.preferred, std::stoi(base, nullptr, 16));
        // Control 15, then SCL released, then SDA released.
        EXPECT_EQ(port.log,
                  (std::vector<std::string>{"I", "W" + control + "=F", "R" + base,
                                            "W" + base + "=7F", "R" + base, "W" + base + "=3F"}));
        port.log.clear();
        link.Stop();
        EXPECT_EQ(port.log,
                  (std::vector<std::string>{"W" + control + "=C4", "W" + base + "=FF", "S"}));
    }
}

TEST(ParallelPortLinkTest, ADriverThatDoesNotStartIsRefusedWithItsReason) {
    VirtualClock clock;
    LoggingPort port;
    port.starts = false;
    port.reason = "no parport";
    ParallelPortLink link(port, clock);
    const Link::StartResult result = link.Start();
    EXPECT_EQ(result.kind, Link::StartResult::Kind::Refused);
    EXPECT_EQ(result.title, "并口错误");
    EXPECT_EQ(port.log, std::vector<std::string>{"I"});  // nothing written
    EXPECT_EQ(RefusalText(result, true), "初始化并口失败！程序被迫关闭\r\nno parport");
    EXPECT_EQ(RefusalText(result, false), "初始化并口失败！\r\nno parport");
}

TEST(ParallelPortLinkTest, AControlRegisterThatCannotBeSetIsAWarningAndTheLinesAreReleased) {
    VirtualClock clock;
    LoggingPort port;
    port.failing_write = 0x37A;
    ParallelPortLink link(port, clock);
    const Link::StartResult result = link.Start();
    EXPECT_EQ(result.kind, Link::StartResult::Kind::Warned);
    EXPECT_EQ(result.message, "并口错误！");
    EXPECT_EQ(result.title, "错误");
    EXPECT_EQ(port.log.size(), 6u);  // both lines still released
}

TEST(ParallelPortLinkTest, APortFailureWhileReleasingTheLinesClosesTheProgram) {
    VirtualClock clock;
    LoggingPort port;
    port.failing_write = 0x378;
    ParallelPortLink link(port, clock);
    try {
        link.Start();
        ADD_FAILURE() << "no failure";
    } catch (const TransportFailure& failure) {
        EXPECT_EQ(failure.Message(), "并口错误！程序被迫关闭");
        EXPECT_EQ(failure.Title(), "错误");
        EXPECT_TRUE(failure.ClosesProgram());
    }
    EXPECT_TRUE(link.lines.PortFailed());
}

}  // namespace
}  // namespace pelicoro
