// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/SimulatedI2cAdapter.h"

#include <linux/i2c-dev.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>

#include "base/ChipAddress.h"
#include "sim/DownloadKernel.h"
#include "sim/SimulatedNode.h"
#include "sim/TextLog.h"

namespace pelicoro::sim {

namespace {

constexpr const char* kClassDir = "/sys/class/i2c-dev";
constexpr const char* kBusDir = "/sys/bus/i2c/devices";

// "i2c-1" of "/dev/i2c-1".
std::string NodeName(const std::string& device) {
    const std::size_t slash = device.rfind('/');
    return slash == std::string::npos ? device : device.substr(slash + 1);
}

const char* ErrnoName(int err) {
    switch (err) {
        case ENXIO:
            return "ENXIO";
        case EREMOTEIO:
            return "EREMOTEIO";
        case ETIMEDOUT:
            return "ETIMEDOUT";
        case EIO:
            return "EIO";
        case EAGAIN:
            return "EAGAIN";
        case ENODEV:
            return "ENODEV";
        default:
            return "error";
    }
}

struct Descriptor {
    int generation = 0;  // the node it was opened on
    std::uint8_t address7 = 0;
};

}  // namespace

struct SimulatedI2cAdapter::Impl final : SimulatedNode<Descriptor> {
    Impl(SimulatedI2cAdapter& board_in, SimI2cAdapterOptions adapter_in)
        : SimulatedNode(board_in.BoardClock(), board_in.Faults(), board_in.Options().trace_file,
                        "transaction log", 10),
          board(board_in),
          adapter(std::move(adapter_in)),
          kernel(board.Kernel()),
          wire(board.Wire()) {
        if (log.IsOpen()) {
            Print("# Pelicoro simulated I2C adapter " + adapter.device +
                  ": one transaction a line.\n# time_us direction address_byte [count] bytes "
                  "outcome\n");
        }
    }

    const std::string& Device() const override { return adapter.device; }
    int OpenErrno() const override { return adapter.open_errno; }
    int UnpluggedErrno() const override { return adapter.unplugged_errno; }

    SimTransaction& Record(bool read, std::uint8_t address_byte) {
        SimTransaction& t = wire.Begin(read, address_byte);
        t.stopped = true;  // the adapter always ends with STOP
        return t;
    }

    void LogLine(const SimTransaction& t, const std::string& outcome) {
        if (!log.IsOpen())
            return;
        char head[64];
        std::snprintf(head, sizeof head, "%lld %c 0x%02X [%zu]",
                      static_cast<long long>(clock.NowUs()), t.read ? 'R' : 'W', t.address_byte,
                      t.bytes.size());
        std::string line = head;
        for (std::uint8_t b : t.bytes) {
            char byte[4];
            std::snprintf(byte, sizeof byte, " %02X", b);
            line += byte;
        }
        Print(line + " " + outcome + "\n");
    }

    // A byte was acknowledged, either way: the chip may then stretch or hold SCL.
    void Acknowledged() {
        if (wire.Acknowledged()) {
            if (faults.hold_scl_us > 0)
                held_until_us = clock.NowUs() + faults.hold_scl_us;
            else
                hold_forever = true;
        }
        if (faults.stretch_us > 0)
            clock.WaitUs(faults.stretch_us);
    }

    // The chip holds SCL low now: for ever, or until hold_scl_us has passed.
    bool Held() const { return hold_forever || clock.NowUs() < held_until_us; }

    // START and the address byte; true when the chip took the transaction.
    bool Address(SimTransaction& t, std::uint8_t address7, bool read) {
        const auto sent = static_cast<std::uint8_t>((address7 << 1) | (read ? 1 : 0));
        const std::uint8_t seen = wire.Byte(sent);
        const bool refused = !wire.ByteReceived();
        t.address_byte = seen;
        // A flipped bit in the address byte, direction bit included, is no longer the
        // chip's transaction.
        t.address_acked = !faults.no_chip && seen == sent && address7 == kChipAddress7 &&
                          !refused && kernel.BeginTransaction(read);
        if (t.address_acked)
            Acknowledged();
        return t.address_acked;
    }

    // The wire faults, as an adapter meets them before its first byte: a clock line that
    // never rises times out, a data line held low makes no START (the bus is busy), lines on
    // the wrong pins reach no chip. Nothing when the wires are sound.
    std::optional<ssize_t> WireFault(std::uint8_t address7, bool read) {
        if (faults.scl_stuck_low || faults.no_pullups || faults.unpowered)
            return HeldScl(address7, read);
        if (faults.sda_stuck_low || faults.lines_shorted || faults.lines_swapped) {
            SimTransaction& t =
                Record(read, static_cast<std::uint8_t>((address7 << 1) | (read ? 1 : 0)));
            t.stopped = false;
            const int err =
                faults.lines_swapped ? adapter.address_nak_errno : adapter.bus_busy_errno;
            LogLine(t, std::string("no START on the wire (") + ErrnoName(err) + ")");
            return Fail(err);
        }
        return std::nullopt;
    }

    ssize_t Write(Descriptor& d, const std::uint8_t* bytes, std::size_t count) {
        if (auto fault = WireFault(d.address7, false))
            return *fault;
        if (Held())
            return HeldScl(d.address7, false);
        SimTransaction& t = Record(false, 0);
        if (!Address(t, d.address7, false)) {
            LogLine(t, std::string("address not acknowledged (") +
                           ErrnoName(adapter.address_nak_errno) + ")");
            return Fail(adapter.address_nak_errno);
        }
        if (Held())
            return HeldScl(t);
        for (std::size_t k = 0; k < count; ++k) {
            const std::uint8_t seen = wire.Byte(bytes[k]);
            const bool refused = !wire.ByteReceived();
            const bool ack = !refused && kernel.ByteReceived(seen);
            t.bytes.push_back(seen);
            t.acked.push_back(ack);
            if (!ack) {
                kernel.EndTransaction(true);
                LogLine(t, "byte " + std::to_string(k) + " not acknowledged (" +
                               ErrnoName(adapter.data_nak_errno) + ")");
                return Fail(adapter.data_nak_errno);
            }
            Acknowledged();
            if (Held())
                return HeldScl(t);
        }
        kernel.EndTransaction(true);
        LogLine(t, "ack");
        return static_cast<ssize_t>(count);
    }

    ssize_t Read(Descriptor& d, std::uint8_t* bytes, std::size_t count) {
        if (auto fault = WireFault(d.address7, true))
            return *fault;
        if (Held())
            return HeldScl(d.address7, true);
        SimTransaction& t = Record(true, 0);
        if (!Address(t, d.address7, true)) {
            LogLine(t, std::string("address not acknowledged (") +
                           ErrnoName(adapter.address_nak_errno) + ")");
            return Fail(adapter.address_nak_errno);
        }
        if (Held())
            return HeldScl(t);
        for (std::size_t k = 0; k < count; ++k) {
            const std::uint8_t byte = wire.Byte(kernel.NextByteToSend());
            t.bytes.push_back(byte);
            bytes[k] = byte;
            const bool host_acks = k + 1 < count;
            t.acked.push_back(host_acks);
            if (host_acks) {
                Acknowledged();
                if (Held())
                    return HeldScl(t);
            }
        }
        kernel.EndTransaction(true);
        LogLine(t, "ack");
        return static_cast<ssize_t>(count);
    }

    // The chip holds SCL low for ever: the adapter gives up at once (before) or in the
    // middle of the transaction t; the chip never sees a STOP.
    ssize_t HeldScl(std::uint8_t address7, bool read) {
        SimTransaction& t =
            Record(read, static_cast<std::uint8_t>((address7 << 1) | (read ? 1 : 0)));
        return HeldScl(t);
    }
    ssize_t HeldScl(SimTransaction& t) {
        t.stopped = false;
        LogLine(t, "SCL held low (" + std::string(ErrnoName(adapter.timeout_errno)) + ")");
        return Fail(adapter.timeout_errno);
    }

    SimulatedI2cAdapter& board;
    SimI2cAdapterOptions adapter;
    DownloadKernel& kernel;
    ChipWire& wire;

    bool hold_forever = false;
    std::int64_t held_until_us = 0;
};

SimulatedI2cAdapter::SimulatedI2cAdapter(Clock& clock, SimOptions options,
                                         SimI2cAdapterOptions adapter)
    : SimulatedBoard(clock, std::move(options)),
      impl_(std::make_unique<Impl>(*this, std::move(adapter))) {}

SimulatedI2cAdapter::~SimulatedI2cAdapter() = default;

int SimulatedI2cAdapter::Open(const std::string& path, int /*flags*/) {
    Impl& s = *impl_;
    if (!s.MayOpen(path))
        return -1;
    return s.AddDescriptor({});
}

int SimulatedI2cAdapter::Ioctl(int fd, unsigned long request, unsigned long arg) {
    Impl& s = *impl_;
    Descriptor* d = nullptr;
    if (!s.Call(fd, d))
        return -1;
    switch (request) {
        case I2C_FUNCS:
            *reinterpret_cast<unsigned long*>(arg) = s.adapter.funcs;
            return 0;
        case I2C_SLAVE:
        case I2C_SLAVE_FORCE:
            if (arg > 0x7F)
                return s.Fail(EINVAL);
            if (request == I2C_SLAVE && arg == kChipAddress7 && s.adapter.address_busy_errno != 0)
                return s.Fail(s.adapter.address_busy_errno);
            d->address7 = static_cast<std::uint8_t>(arg);
            return 0;
        case I2C_RETRIES:
        case I2C_TIMEOUT:
            return 0;
        default:
            return s.Fail(ENOTTY);
    }
}

ssize_t SimulatedI2cAdapter::Read(int fd, void* buffer, std::size_t count) {
    Impl& s = *impl_;
    Descriptor* d = nullptr;
    if (!s.Call(fd, d))
        return -1;
    return s.Read(*d, static_cast<std::uint8_t*>(buffer), count);
}

ssize_t SimulatedI2cAdapter::Write(int fd, const void* buffer, std::size_t count) {
    Impl& s = *impl_;
    Descriptor* d = nullptr;
    if (!s.Call(fd, d))
        return -1;
    return s.Write(*d, static_cast<const std::uint8_t*>(buffer), count);
}

int SimulatedI2cAdapter::Close(int fd) {
    bool alive = false;
    return impl_->CloseDescriptor(fd, alive);
}

int SimulatedI2cAdapter::Errno() const {
    return impl_->last_errno;
}

bool SimulatedI2cAdapter::SameNode(int fd, const std::string& path) {
    const Impl& s = *impl_;
    return s.IsNode(path) && s.AliveDescriptor(fd);
}

std::string SimulatedI2cAdapter::OwnerGroup(const std::string& path) {
    const Impl& s = *impl_;
    return s.IsNode(path) ? s.adapter.group : std::string();
}

std::vector<std::string> SimulatedI2cAdapter::ListDirectory(const std::string& path) {
    const Impl& s = *impl_;
    if (s.plugged && (path == kClassDir || path == kBusDir))
        return {NodeName(s.adapter.device)};
    return {};
}

bool SimulatedI2cAdapter::ReadFile(const std::string& path, std::string& contents) {
    const Impl& s = *impl_;
    const std::string node = NodeName(s.adapter.device);
    if (s.plugged && (path == std::string(kClassDir) + "/" + node + "/name" ||
                      path == std::string(kBusDir) + "/" + node + "/name")) {
        contents = s.adapter.name + "\n";
        return true;
    }
    return false;
}

void SimulatedI2cAdapter::Unplug() {
    impl_->UnplugNow();
}

void SimulatedI2cAdapter::PlugIn() {
    impl_->PlugIn();
}

bool SimulatedI2cAdapter::PluggedIn() const {
    return impl_->plugged;
}

SimI2cAdapterOptions& SimulatedI2cAdapter::Adapter() {
    return impl_->adapter;
}

bool SimulatedI2cAdapter::CloseTrace(std::string* reason) {
    return impl_->log.Close(reason);
}

void SimulatedI2cAdapter::OnChipReset() {
    impl_->hold_forever = false;
    impl_->held_until_us = 0;
}

std::uint64_t SimulatedI2cAdapter::SystemCalls() const {
    return impl_->calls;
}

}  // namespace pelicoro::sim
