#include "link/I2cDevTransport.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

namespace pelicoro {

namespace {

constexpr const char* kClassDir = "/sys/class/i2c-dev";
constexpr const char* kBusDir = "/sys/bus/i2c/devices";

// What a missing acknowledge looks like from each in-tree adapter driver, as their sources
// show it. All of these mean "the chip did not answer" and give false:
//
//   driver                           address refused      data byte refused   also
//   i2c-algo-bit (i2c-gpio, ...)     ENXIO                EIO                 ETIMEDOUT: SCL
//                                                                             held low
//   i2c-bcm2835 (Raspberry Pi)       EREMOTEIO            EREMOTEIO           ETIMEDOUT: no
//                                                                             end; EIO: clock
//                                                                             stretch timeout
//   hid-mcp2221                      ENXIO                ETIMEDOUT or EIO,   EAGAIN: engine
//                                                         by the state the    busy
//                                                         bridge reports
//   hid-cp2112                       ETIMEDOUT            EIO ("write         ETIMEDOUT: no
//                                    ("timeout, NACK")    incomplete")        end in time
//   hid-ft260                        EIO                  EIO                 ETIMEDOUT: read
//                                                                             not finished
//   i2c-tiny-usb                     ENXIO                (not reported)      EIO: any USB
//                                                                             failure
//
// EAGAIN is also what adapters give when they lose arbitration, and EINTR a transfer that a
// signal cut short: neither brought an answer, and the reply read is tried again. i2c-algo-bit
// tries a refused address again itself (three more times by default); that is the adapter's setting
// for every user of the bus and is left alone. i2c-tiny-usb's EIO also comes from an
// adapter that has just been unplugged: before an error counts as "not acknowledged" the
// node is checked to still be the one that was opened.
bool IsNoAcknowledge(int err) {
    return err == ENXIO || err == EREMOTEIO || err == ETIMEDOUT || err == EIO || err == EAGAIN ||
           err == EINTR;
}

// The adapter has gone: its driver was unbound (ENODEV) or the bus was shut down under it.
bool IsUnplugged(int err) {
    return err == ENODEV || err == ESHUTDOWN;
}

std::string Detail(const char* call, int err) {
    return "（" + std::string(call) + ": " + std::strerror(err) + "）";
}

// N of /dev/i2c-N, or of i2c-N.
std::optional<int> AdapterNumber(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    constexpr std::string_view prefix = "i2c-";
    if (base.size() <= prefix.size() || base.compare(0, prefix.size(), prefix) != 0 ||
        base.size() > prefix.size() + 6)
        return std::nullopt;
    int n = 0;
    for (std::size_t i = prefix.size(); i < base.size(); ++i) {
        if (base[i] < '0' || base[i] > '9')
            return std::nullopt;
        n = n * 10 + (base[i] - '0');
    }
    return n;
}

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                             text.back() == '\t'))
        text.pop_back();
    return text;
}

std::string Hex2(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

// "/dev/i2c-1（bcm2835 (i2c@7e804000)）、/dev/i2c-8（...）" for the messages.
std::string AdapterList(I2cDevSystem& system) {
    std::string text;
    for (const I2cAdapterInfo& adapter : ListI2cAdapters(system)) {
        if (!text.empty())
            text += "、";
        text += adapter.path;
        if (!adapter.name.empty())
            text += "（" + adapter.name + "）";
    }
    return text;
}

std::string NameOf(const std::string& path, I2cDevSystem& system) {
    const auto n = AdapterNumber(path);
    if (!n)
        return {};
    for (const I2cAdapterInfo& adapter : ListI2cAdapters(system)) {
        if (adapter.number == *n)
            return adapter.name;
    }
    return {};
}

// Why opening failed, with what the user can do about it.
std::string OpenFailure(const std::string& path, const char* call, int err, I2cDevSystem& system) {
    const std::string detail = Detail(call, err);
    if (err == ENOENT) {
        const std::string found = AdapterList(system);
        return "没有 I2C 适配器 " + path + detail +
               "：i2c-dev 模块没有加载时没有 /dev/i2c-N 设备，请执行 sudo modprobe i2c-dev；"
               "已经加载时请检查适配器是否插好、编号是否正确" +
               (found.empty() ? "（没有找到任何 I2C 适配器）" : "（找到的适配器：" + found + "）");
    }
    if (err == EACCES || err == EPERM) {
        const std::string group = system.OwnerGroup(path);
        if (!group.empty() && group != "root") {
            return "没有权限使用 I2C 适配器 " + path + detail + "：它属于 " + group +
                   " 组，请把当前用户加入这个组（sudo adduser $USER " + group + "），然后重新登录";
        }
        return "没有权限使用 I2C 适配器 " + path + detail +
               "：它只许 root 使用。请安装 udev 规则 60-pelicoro-i2c.rules（Pelicoro 的软件包"
               "已带有它，它把 /dev/i2c-N 交给 i2c 组；源码在 packaging/ 下，装到 "
               "/etc/udev/rules.d/ 后执行 sudo udevadm trigger），把当前用户加入 i2c 组"
               "（sudo adduser $USER i2c），然后重新登录";
    }
    if (err == ENODEV || err == ENXIO) {
        return "I2C 适配器 " + path + " 已不在" + detail + "：请重新插上适配器，然后再试一次";
    }
    return "无法打开 I2C 适配器 " + path + detail;
}

}  // namespace

std::vector<I2cAdapterInfo> ListI2cAdapters(I2cDevSystem& system) {
    // By number: those i2c-dev serves first (their node can exist), then adapters seen only
    // on the bus, which get a node once i2c-dev is loaded.
    std::vector<I2cAdapterInfo> adapters;
    auto add = [&](const std::string& dir, bool dev_interface) {
        for (const std::string& entry : system.ListDirectory(dir)) {
            const auto n = AdapterNumber(entry);
            if (!n)
                continue;
            const bool known = std::any_of(adapters.begin(), adapters.end(),
                                           [&](const I2cAdapterInfo& a) { return a.number == *n; });
            if (known)
                continue;
            I2cAdapterInfo adapter;
            adapter.number = *n;
            adapter.path = "/dev/i2c-" + std::to_string(*n);
            adapter.dev_interface = dev_interface;
            std::string name;
            if (system.ReadFile(dir + "/" + entry + "/name", name))
                adapter.name = Trimmed(std::move(name));
            adapters.push_back(std::move(adapter));
        }
    };
    add(kClassDir, true);
    add(kBusDir, false);
    std::sort(adapters.begin(), adapters.end(),
              [](const I2cAdapterInfo& a, const I2cAdapterInfo& b) { return a.number < b.number; });
    return adapters;
}

I2cDevTransport::I2cDevTransport(std::string device_path, Clock& clock, I2cDevSystem& system)
    : path_(std::move(device_path)), clock_(clock), system_(system) {}

I2cDevTransport::~I2cDevTransport() {
    Close();
}

bool I2cDevTransport::Open() {
    Close();
    reason_.clear();
    const int fd = system_.Open(path_, O_RDWR);
    if (fd < 0) {
        reason_ = OpenFailure(path_, "open", system_.Errno(), system_);
        return false;
    }
    unsigned long funcs = 0;
    if (system_.Ioctl(fd, I2C_FUNCS, reinterpret_cast<unsigned long>(&funcs)) < 0) {
        const int err = system_.Errno();
        system_.Close(fd);
        if (err == ENOTTY || err == EINVAL) {
            reason_ = path_ + " 不是 I2C 适配器" + Detail("I2C_FUNCS", err) +
                      "：请选择一个 /dev/i2c-N 设备";
        } else if (IsUnplugged(err)) {
            reason_ = "I2C 适配器 " + path_ + " 已不在" + Detail("I2C_FUNCS", err) +
                      "：请重新插上适配器，然后再试一次";
        } else {
            reason_ = "无法查询 I2C 适配器 " + path_ + " 的功能" + Detail("I2C_FUNCS", err);
        }
        return false;
    }
    if ((funcs & I2C_FUNC_I2C) == 0) {
        system_.Close(fd);
        const std::string name = NameOf(path_, system_);
        reason_ = "I2C 适配器 " + path_ + (name.empty() ? "" : "（" + name + "）") +
                  " 只能做 SMBus 传输，不能做下载所需的整段 I2C 读写（没有 I2C_FUNC_I2C）："
                  "请换一个 I2C 适配器";
        return false;
    }
    if (system_.Ioctl(fd, I2C_SLAVE, kChipAddress7) < 0) {
        const int err = system_.Errno();
        system_.Close(fd);
        if (err == EBUSY) {
            const auto n = AdapterNumber(path_);
            char client[32] = "";
            if (n)
                std::snprintf(client, sizeof client, "%d-%04x", *n, kChipAddress7);
            reason_ =
                "I2C 适配器 " + path_ + " 上地址 " + Hex2(kChipAddress7) +
                " 的设备已由内核驱动接管" + Detail("I2C_SLAVE", err) +
                (n ? "：请先解除绑定（echo " + std::string(client) +
                         " | sudo tee /sys/bus/i2c/devices/" + client + "/driver/unbind），然后再试"
                   : "：请先让那个驱动放开这个地址，然后再试");
        } else {
            reason_ = "无法在 I2C 适配器 " + path_ + " 上选择地址 " + Hex2(kChipAddress7) +
                      Detail("I2C_SLAVE", err);
        }
        return false;
    }
    fd_ = fd;
    selected_ = kChipAddress7;
    return true;
}

void I2cDevTransport::Close() {
    if (fd_ >= 0)
        system_.Close(fd_);
    fd_ = -1;
    selected_ = -1;
}

void I2cDevTransport::EnsureOpen() {
    if (fd_ < 0 && !Open())
        throw I2cAdapterFailure(reason_);
}

void I2cDevTransport::Select(std::uint8_t address7) {
    if (selected_ == address7)
        return;
    if (system_.Ioctl(fd_, I2C_SLAVE, address7) < 0) {
        const int err = system_.Errno();
        if (IsUnplugged(err) || !system_.SameNode(fd_, path_))
            Unplugged("I2C_SLAVE", err);
        throw I2cAdapterFailure("无法在 I2C 适配器 " + path_ + " 上选择地址 " + Hex2(address7) +
                                Detail("I2C_SLAVE", err));
    }
    selected_ = address7;
}

void I2cDevTransport::Unplugged(const char* call, int err) {
    // Let the kernel finish removing the adapter: it waits for the last open descriptor.
    Close();
    reason_ =
        "I2C 适配器 " + path_ + " 已断开" + Detail(call, err) + "：请重新插上适配器，然后再试一次";
    throw I2cAdapterFailure(reason_);
}

bool I2cDevTransport::TransferFailed(const char* call, int err) {
    if (IsUnplugged(err) || !system_.SameNode(fd_, path_))
        Unplugged(call, err);
    if (IsNoAcknowledge(err)) {
        ++not_acknowledged_;
        return false;
    }
    throw I2cAdapterFailure("I2C 适配器 " + path_ + " 没能完成传输" + Detail(call, err));
}

bool I2cDevTransport::I2CWrite(std::uint8_t address, const std::uint8_t* buffer,
                               std::uint8_t count) {
    EnsureOpen();
    Select(static_cast<std::uint8_t>(address >> 1));
    const ssize_t n = system_.Write(fd_, buffer, count);
    if (n < 0)
        return TransferFailed("write", system_.Errno());
    if (n != count) {
        ++not_acknowledged_;
        return false;
    }
    return true;
}

bool I2cDevTransport::I2CRead(std::uint8_t address, std::uint8_t* buffer, std::uint8_t count) {
    EnsureOpen();
    Select(static_cast<std::uint8_t>(address >> 1));
    // Into a buffer of its own, so that a read that fails leaves the caller's bytes alone.
    std::array<std::uint8_t, 256> received{};
    const ssize_t n = system_.Read(fd_, received.data(), count);
    bool ok = n == count;
    if (n < 0)
        ok = TransferFailed("read", system_.Errno());
    else if (!ok)
        ++not_acknowledged_;
    if (!ok) {
        buffer[0] = 0;
        return false;
    }
    std::copy_n(received.begin(), count, buffer);
    buffer[count] = 0;
    return true;
}

}  // namespace pelicoro
