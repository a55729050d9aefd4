// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "console/Console.h"
#include "link/Link.h"
#include "operations/DownloadMode.h"
#include "operations/Session.h"
#include "ports/OpenedPort.h"
#include "ports/PortKind.h"

namespace pelicoro {

// The port a front end works on, from the choice to its shutdown: it opens the port chosen
// (and the core over its link) when first needed, starts it before a command, keeps the
// reason when it could not, and puts it to rest when the choice changes kind. It shows
// nothing itself but a start's warning (StartPort); saying a refusal is the front end's.
class PortController {
public:
    // Opens a port by its name ("lpt1", "/dev/i2c-3"), its link's waits on clock.
    using Opener = std::function<PortOpening(const std::string&, Clock&)>;

    // The clock and console must outlive the controller.
    PortController(Opener opener, Clock& clock, Console& console);
    ~PortController();
    PortController(const PortController&) = delete;
    PortController& operator=(const PortController&) = delete;

    // The port chosen, as the registry names it.
    const std::string& Chosen() const { return port_; }

    enum class Change {
        None,   // the same port
        Moved,  // between parallel ports: only the address moved, nothing was sent
        Closed  // another way to the chip: the old one was put to rest; none is open
    };
    // Makes port the chosen one. problems: the closed port's last problems (Finish).
    Change Choose(const std::string& port, std::vector<std::string>* problems = nullptr);

    // Opens the chosen port if none is open; false with the reason in LastStart().
    bool Open();
    // Starts the port if it is not running (opening it first), and then times its bus for
    // the speed estimate; false when it cannot (the reason in LastStart()). Throws a
    // TransportFailure when the port fails while its lines are released; it then counts
    // as started (the caller ends the program or marks it stopped).
    bool EnsureStarted();
    // After a transport failure that leaves the program open: the next command starts the
    // port again.
    void MarkStopped() { started_ = false; }
    // Puts the port to rest and closes it; its last problems come back.
    std::vector<std::string> Close();
    // Puts the running link to rest, the port kept open (shutdown before Finish).
    void Stop();
    // The open port's last problems; none when nothing is open.
    std::vector<std::string> Finish();

    bool Started() const { return started_; }
    // Of the last open or start tried.
    const Link::StartResult& LastStart() const { return last_start_; }
    // Null while no port is open.
    OpenedPort* Opened() const { return opened_.get(); }
    Session* Core() const { return session_.get(); }

private:
    Opener opener_;
    Clock& clock_;
    Console& console_;
    std::string port_ = "lpt1";
    std::unique_ptr<OpenedPort> opened_;
    // How the session's commands enter download mode: over the lines opened_ holds once
    // started, as its request named them.
    std::unique_ptr<DownloadMode> mode_;
    std::unique_ptr<Session> session_;  // over opened_'s link
    bool started_ = false;
    Link::StartResult last_start_;
};

}  // namespace pelicoro
