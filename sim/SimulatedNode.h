// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "base/Clock.h"
#include "sim/SimOptions.h"
#include "sim/TextLog.h"

namespace pelicoro::sim {

// What every front of the board that stands in for a Linux device node keeps alike: the
// descriptors opened on the node, the node they were opened on (a cable pulled out and put
// back is a new node, and the descriptors from before stay dead), the errno of the last
// failed call, the calls counted for fail_port_access, and the front's text log with its
// "unplugged" and "plugged in" lines. Descriptor is the front's record of an open
// descriptor; it has an int generation, the node it was opened on.
//
// A front derives its state from this and answers the hooks below from its options, which
// are read at each call (a test may change them between calls).
template <typename Descriptor>
class SimulatedNode {
public:
    SimulatedNode(Clock& clock_in, const SimFaults& faults_in, const std::string& trace_file_in,
                  std::string log_what, int first_fd)
        : clock(clock_in),
          faults(faults_in),
          trace_file(trace_file_in),
          log(trace_file, std::move(log_what)),
          next_fd(first_fd) {}
    virtual ~SimulatedNode() = default;
    SimulatedNode(const SimulatedNode&) = delete;
    SimulatedNode& operator=(const SimulatedNode&) = delete;

    int Fail(int err) {
        last_errno = err;
        return -1;
    }

    void Print(const std::string& text) { log.Print(text); }
    // A line of the log at the clock's time.
    void Event(const std::string& what) {
        Print(std::to_string(clock.NowUs()) + " " + what + "\n");
    }

    // The node is there under path now.
    bool IsNode(const std::string& path) const { return plugged && path == Device(); }

    // Opening path is a call on the node too (fail_port_access may unplug it now); false,
    // errno set, when the node is not there under path (ENOENT), cannot be opened
    // (open_errno), or its driver refuses (EACCES).
    bool MayOpen(const std::string& path) {
        Count();
        if (!IsNode(path)) {
            Fail(ENOENT);
            return false;
        }
        if (OpenErrno() != 0) {
            Fail(OpenErrno());
            return false;
        }
        if (faults.driver_refuses) {
            Fail(EACCES);
            return false;
        }
        return true;
    }

    // A new descriptor on the node that is there now.
    int AddDescriptor(Descriptor descriptor) {
        descriptor.generation = generation;
        const int fd = next_fd++;
        fds[fd] = descriptor;
        return fd;
    }

    // A call on the node; false (errno set) when the descriptor is unknown (EBADF) or dead,
    // or the fault of the k-th call unplugs the node now.
    bool Call(int fd, Descriptor*& descriptor) {
        ++calls;
        const auto it = fds.find(fd);
        if (it == fds.end()) {
            Fail(EBADF);
            return false;
        }
        if (faults.fail_port_access != 0 && faults.fail_port_access == calls)
            UnplugNow();
        if (!Alive(it->second)) {
            Fail(UnpluggedErrno());
            return false;
        }
        descriptor = &it->second;
        return true;
    }

    bool Alive(const Descriptor& d) const { return plugged && d.generation == generation; }
    // Some program has the node open (the one that is there now).
    bool AnyOpen() const {
        return std::any_of(fds.begin(), fds.end(),
                           [this](const auto& entry) { return Alive(entry.second); });
    }
    bool AliveDescriptor(int fd) const {
        const auto it = fds.find(fd);
        return it != fds.end() && Alive(it->second);
    }

    // -1 (EBADF) for an unknown descriptor; alive tells whether it was on the node there now.
    int CloseDescriptor(int fd, bool& alive) {
        const auto it = fds.find(fd);
        if (it == fds.end())
            return Fail(EBADF);
        alive = Alive(it->second);
        fds.erase(it);
        return 0;
    }

    void UnplugNow() {
        if (!plugged)
            return;
        plugged = false;
        Event("unplugged");
        OnUnplugged();
    }

    void PlugIn() {
        if (plugged)
            return;
        plugged = true;
        ++generation;
        OnPluggedIn();
        Event("plugged in");
    }

    Clock& clock;
    const SimFaults& faults;
    const std::string trace_file;
    TextLog log;  // after trace_file, which names it

    std::map<int, Descriptor> fds;
    int next_fd;
    bool plugged = true;
    int generation = 1;
    int last_errno = 0;
    std::uint64_t calls = 0;

private:
    void Count() {
        ++calls;
        if (faults.fail_port_access != 0 && faults.fail_port_access == calls)
            UnplugNow();
    }

    virtual const std::string& Device() const = 0;
    virtual int OpenErrno() const = 0;
    virtual int UnpluggedErrno() const = 0;
    // The front's own part of unplugging, after the log line: what went with the node.
    virtual void OnUnplugged() {}
    // The front's own part of a new node, before its log line.
    virtual void OnPluggedIn() {}
};

}  // namespace pelicoro::sim
