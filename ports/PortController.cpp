// SPDX-License-Identifier: GPL-2.0-or-later
#include "ports/PortController.h"

#include "ports/ParallelPortTable.h"

namespace pelicoro {

PortController::PortController(Opener opener, Clock& clock, Console& console)
    : opener_(std::move(opener)), clock_(clock), console_(console) {}

PortController::~PortController() {
    session_.reset();  // before the link it talks to
}

PortController::Change PortController::Choose(const std::string& port,
                                              std::vector<std::string>* problems) {
    if (ParallelPortNamed(port) != nullptr && ParallelPortNamed(port_) != nullptr) {
        const bool same = port == port_;
        port_ = port;
        if (opened_ != nullptr)
            opened_->MoveTo(port_);
        return same ? Change::None : Change::Moved;
    }
    if (port == port_)
        return Change::None;
    std::vector<std::string> closed = Close();
    if (problems != nullptr)
        *problems = std::move(closed);
    port_ = port;
    return Change::Closed;
}

bool PortController::Open() {
    if (opened_ != nullptr)
        return true;
    PortOpening opening = opener_(port_, clock_);
    if (!opening) {
        last_start_ = opening.refusal;
        return false;
    }
    opened_ = std::move(opening.port);
    session_ = std::make_unique<Session>(opened_->GetLink(), console_);
    return true;
}

bool PortController::EnsureStarted() {
    if (started_)
        return true;
    if (!Open())
        return false;
    try {
        last_start_ = StartPort(*opened_, console_);
    } catch (const TransportFailure&) {
        started_ = true;  // started, then failed: the caller ends the program
        throw;
    }
    if (last_start_.kind == Link::StartResult::Kind::Refused)
        return false;
    started_ = true;
    mode_ = std::make_unique<DownloadMode>(opened_->Pins(), opened_->PinsNamed(), clock_);
    session_->commands.SetDownloadMode(mode_.get());
    // The lines are released and no transaction runs: time what a bus step costs on this
    // link, once, for the speed estimate.
    if (opened_->Controls().speed)
        opened_->MeasureSpeed();
    return true;
}

std::vector<std::string> PortController::Close() {
    if (opened_ == nullptr)
        return {};
    session_->Stop();
    started_ = false;
    std::vector<std::string> problems = opened_->Finish();
    session_.reset();
    mode_.reset();
    opened_.reset();
    return problems;
}

void PortController::Stop() {
    if (session_ != nullptr)
        session_->Stop();
}

std::vector<std::string> PortController::Finish() {
    return opened_ != nullptr ? opened_->Finish() : std::vector<std::string>{};
}

}  // namespace pelicoro
