// SPDX-License-Identifier: GPL-2.0-or-later
// What a serial port is on every system: the POSIX and the Windows port share these.
#include "link/SerialPort.h"
#include "link/SerialPortTexts.h"

#include <utility>

namespace pelicoro {

SerialPort::SerialPort(std::string device_path, Clock& clock, SerialSystem& system)
    : path_(std::move(device_path)), clock_(clock), system_(system) {}

SerialPort::~SerialPort() {
    Close();
}

bool IsPortFailure(SerialError error) {
    return error == SerialError::Unplugged || error == SerialError::Failed ||
           error == SerialError::NotOpen;
}

std::int64_t SerialWireTimeUs(std::size_t bytes, std::uint32_t baud) {
    if (baud == 0)
        return 0;
    const std::int64_t bits = static_cast<std::int64_t>(bytes) * 10;
    return (bits * 1000000 + baud - 1) / baud;
}

const std::vector<std::uint32_t>& CommonBaudRates() {
    static const std::vector<std::uint32_t> rates = {1200,  2400,  4800,  9600,
                                                     19200, 38400, 57600, 115200};
    return rates;
}

bool SerialRateNear(std::uint32_t actual, std::uint32_t baud) {
    // Both ends of a UART sample each bit in its middle, and together they tolerate a few
    // percent over ten bits.
    constexpr std::uint32_t kTolerancePercent = 3;
    if (actual == 0)
        return false;
    const std::uint32_t difference = actual > baud ? actual - baud : baud - actual;
    return std::uint64_t{difference} * 100 <= std::uint64_t{baud} * kTolerancePercent;
}

std::string SerialDetail(const char* call, const std::string& reason) {
    return Tr("（%1: %2）", {call, reason});
}

SerialStatus SerialNotOpen(const std::string& path) {
    return {SerialError::NotOpen, Tr("串口 %1 没有打开", {path})};
}

SerialStatus SerialRateRefused(const std::string& path, std::uint32_t baud) {
    return {
        SerialError::BadRate,
        Tr("串口 %1 不支持波特率 %2：请选择另一个波特率，例如 9600、19200、38400、57600 或 115200",
           {path, std::to_string(baud)})};
}

SerialStatus SerialRateSetOtherwise(const std::string& path, std::uint32_t baud,
                                    std::uint32_t actual) {
    return {SerialError::BadRate,
            Tr("串口 %1 不支持波特率 %2（它设成了 %3）：请选择另一个波特率，例如 9600、"
               "19200、38400、57600 或 115200",
               {path, std::to_string(baud), std::to_string(actual)})};
}

SerialStatus SerialRawModeRefused(const std::string& path) {
    return {SerialError::Failed,
            Tr("串口 %1 不接受 8 个数据位、无校验、1 个停止位的原始模式", {path})};
}

SerialStatus SerialWriteTimedOut(const std::string& path, std::int32_t timeout_ms, std::size_t done,
                                 std::size_t count) {
    return {SerialError::TimedOut,
            Tr("串口 %1 在 %2 毫秒内只发出了 %3 个字节（共 %4 个）：请检查串口线和流控",
               {path, std::to_string(timeout_ms), std::to_string(done), std::to_string(count)})};
}

SerialStatus SerialReadTimedOut(const std::string& path, std::int32_t timeout_ms,
                                std::size_t received, std::size_t count) {
    return {SerialError::TimedOut, Tr("串口 %1 在 %2 毫秒内只收到 %3 个字节（需要 %4 个）",
                                      {path, std::to_string(timeout_ms), std::to_string(received),
                                       std::to_string(count)})};
}

SerialStatus SerialUnplugged(const std::string& path, const std::string& detail) {
    return {SerialError::Unplugged,
            Tr("串口 %1 已断开%2：请重新插上 USB 串口线，然后再试一次", {path, detail})};
}

SerialStatus SerialNoModemLines(const std::string& path, const std::string& detail) {
    return {SerialError::NoModemLines,
            Tr("串口 %1 没有可控制的调制解调器线（DTR/RTS）%2", {path, detail})};
}

SerialStatus SerialUseFailed(const std::string& path, const std::string& detail) {
    return {SerialError::Failed, Tr("串口 %1 读写失败%2", {path, detail})};
}

SerialStatus SerialCannotOpen(const std::string& path, const std::string& detail) {
    return {SerialError::Failed, Tr("无法打开串口 %1%2", {path, detail})};
}

SerialStatus SerialNoSuchPort(const std::string& path, const std::string& detail,
                              const std::vector<SerialPortInfo>& found) {
    // "/dev/ttyUSB0（FT232R USB UART）、/dev/ttyS0", or "COM3、COM4".
    std::string names;
    for (const SerialPortInfo& port : found) {
        if (!names.empty())
            names += Tr("、");
        names += port.path;
        if (!port.product.empty())
            names += Tr("（%1）", {port.product});
    }
    return {SerialError::NoSuchDevice,
            Tr("没有串口 %1%2：请检查 USB 串口线是否插好、设备名是否正确%3",
               {path, detail,
                names.empty() ? Tr("（没有找到任何串口）") : Tr("（找到的串口：%1）", {names})})};
}

}  // namespace pelicoro
