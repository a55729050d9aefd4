// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <string>
#include <vector>

#include "base/Clock.h"
#include "ports/OpenedPort.h"
#include "ports/PortKind.h"

namespace pelicoro {

class PpdevSystem;
class I2cDevSystem;

namespace doctor {

// What a check of the connection found.
enum class Verdict { Ok, Fault, Skipped };

// One check: a name programs can follow ("lines.released"), what was checked and what came
// of it, and for a fault the one thing to do about it. The texts are in the chosen language.
struct CheckResult {
    std::string name;
    Verdict verdict = Verdict::Ok;
    std::string text;
    std::string hint;  // empty unless a fault
    // For a fault: what was found, as programs read it ("scl_held_low", "no_permission"),
    // and the line it is on ("SCL", "SDA"), empty when it is on none or both.
    std::string fault;
    std::string line;
};

// "ok", "fault", "skipped": the verdict as programs read it.
const char* VerdictName(Verdict verdict);
// The verdict as the user reads it.
std::string VerdictText(Verdict verdict);
// One line for the user: the verdict, what was checked, and the hint.
std::string CheckLine(const CheckResult& check);

// The system calls the machine checks make: the drivers' own seams. A null one is not
// checked (the simulated PC has no device nodes).
struct MachineSystems {
    PpdevSystem* ppdev = nullptr;
    I2cDevSystem* i2c = nullptr;
};
// The real calls; all null where the system has no such drivers.
MachineSystems RealMachineSystems();

// The machine behind a port ("lpt1", "/dev/i2c-3"): the kernel modules, the device node,
// the permission to open it (and the group that gives it), what holds it; for an I2C
// adapter also the package's udev rule, what the adapter can do (I2C_FUNCS) and a kernel
// driver bound to the chip's address.
std::vector<CheckResult> CheckMachine(const std::string& port, const MachineSystems& systems);

// The adapter's lines on a started port that offers a LineProbe, at the link's speed: both
// released, then SCL pulled low, SDA pulled low, SDA released, SCL released, each looked at.
// SDA moves only while SCL is low, so the bus sees no START or STOP. After the first fault
// the steps left are skipped, and the lines are released again. A port failure throws.
std::vector<CheckResult> CheckLines(LineProbe& lines);

// The identification exchange on a started port: the answer shown, or the download-mode
// hint. With the port's RESET and BM lines held (pins says how to use them) the entry
// sequence comes first, the pins are left released after it, and a chip that does not
// answer after a reset gets the hint that names those lines. A port failure throws.
CheckResult CheckChip(OpenedPort& port, const PinRequest& pins = {});

// Everything the doctor finds on one port.
struct PortReport {
    std::string port;
    std::vector<CheckResult> checks;
    bool opened = false;  // the port could be opened and started
    bool Passed() const;  // opened, and no check found a fault
};

// The machine, then the port opened as request says and started at the slowest speed, its
// lines (where the program drives them) and the chip, and the port put to rest again.
PortReport CheckPort(const PortRequest& request, Clock& clock, const MachineSystems& systems);

// The same for a port opened elsewhere (a test's), named name, without the machine. The port
// stays open, its link stopped (a simulated port's files are not finished).
// The lines pins names are taken once the link runs.
PortReport CheckOpenedPort(OpenedPort& port, const std::string& name, const PinRequest& pins = {});
// A port a front end holds open (the window's chosen one): the machine, unless the port is
// simulated, then the port as CheckOpenedPort does. The front end starts it again for its
// next command.
PortReport CheckHeldPort(OpenedPort& port, const std::string& name, const MachineSystems& systems);

// The ports to check when none is named: the parallel ports the machine has and the I2C
// adapters with a device node; with simulate, the port the simulated adapter is on.
std::vector<std::string> PortsToCheck(bool simulate);

// The exit code of a run of the doctor: 0 when a port passed every check (with port named,
// that port), 3 when no port could be opened at all, 1 otherwise.
int DoctorExitCode(const std::vector<PortReport>& reports);

}  // namespace doctor
}  // namespace pelicoro
