// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "console/Console.h"
#include "hexfile/HexScanner.h"
#include "link/Link.h"
#include "link/TransportFailure.h"
#include "operations/DownloadMode.h"
#include "protocol/ChipProtocol.h"

namespace pelicoro {

// How a command ended.
enum class CommandOutcome {
    Succeeded,        // everything it was asked to do was done
    Failed,           // it ended on a refusal, a missing chip or a file it could not use
    Stopped,          // the user stopped it between two exchanges
    TransportFailed,  // the way to the chip failed; its message was shown
};

// Why a command failed, in names a program can rely on (never a translated text).
struct CommandFailure {
    // "" while nothing failed; else no_chip, bad_file, refused_packet, verify_mismatch,
    // erase_refused, run_refused, no_chip_id_read, pin_failure, internal, port_failure or
    // stopped.
    std::string reason;
    std::int32_t line = 0;  // the HEX file line it concerns; 0: none
    std::string kind;       // bad_file: what is wrong with the file (HexScanner::RefusalKind)
};

// The four device commands and their file passes over a link's transport, reporting through
// a Console. Each command gives the link the console's speed position first.
class Commands {
public:
    Commands(Link& link, ChipProtocol& chip, HexScanner& scanner, Console& console);

    // The RESET and BM lines to put the chip into its download kernel with: from now on
    // every command that identifies the chip plays the entry sequence first. Null (the
    // default): nothing of the pins; mode must outlive the commands.
    void SetDownloadMode(DownloadMode* mode) { mode_ = mode; }
    DownloadMode* Mode() const { return mode_; }

    // After a job that succeeded (the commands a front end runs for one request): what the
    // after choice asks, Run's command unless the job has just started the program, or
    // the pin steps of reset and hold. Succeeded when there is nothing to do.
    CommandOutcome AfterJob();
    // The chip was last told to run its program, and has not been identified since.
    bool ProgramStarted() const { return program_started_; }

    CommandOutcome ReadIdCommand();
    // Succeeds when the file was written and the verify and run the console's options ask
    // for succeeded too.
    CommandOutcome DownloadCommand();
    CommandOutcome VerifyCommand();
    CommandOutcome RunCommand();
    // Identify, then erase the whole user flash at once.
    CommandOutcome EraseCommand();
    // The Download command over the file the scanner last read and checked (ScanHexFile),
    // line_count being what that scan returned: a run of downloads reads the file once.
    CommandOutcome DownloadScanned(std::int32_t line_count);
    // The Verify command over that file in the same way.
    CommandOutcome VerifyScanned(std::int32_t line_count);

    // 1 when every record up to the end-of-file record was accepted, else 0. file holds
    // the bytes the scan read, line_count the lines the scan found in them.
    std::int32_t WriteHexFile(const HexText& file, std::int32_t line_count);
    std::int32_t VerifyHexFile(const HexText& file, std::int32_t line_count);

    // True once a transport failure that closes the program has ended a command: its
    // message has been shown, the console was asked to close, and no command sends
    // anything any more.
    bool TransportLost() const { return transport_lost_; }

    // Why the last command ended as it did; its reason is empty when it succeeded.
    const CommandFailure& LastFailure() const { return failure_; }

private:
    class ButtonLock;
    void Lock();
    void Unlock();
    void TakeSpeed();
    // How a command's own identification went.
    enum class Found { Chip, NoChip, PinFailed };
    // The identification of a command that finds the chip itself: the entry sequence first
    // and BM released once the kernel has answered, when lines are held. A pin that cannot
    // be set has been reported.
    Found Identify();
    // A failed identification's text: after a reset into download mode it points at the
    // wiring of RESET and BM; otherwise no_reset_text.
    std::string NoChipText(const char* no_reset_text) const;
    void ReportPinFailure(const PinStatus& status);
    // A failed identification's text, with what the kernel's rules add after separator.
    std::string WithIdHint(std::string text, const char* separator) const;
    // The identification a download or an erase starts with: false, the failure told, when
    // no chip of the family answered.
    bool IdentifyBeforeChange();
    // Ends a command the user stopped: says what the chip's flash may now hold.
    void ReportStop();
    // Runs an erase exchange; from then on the flash counts as changed.
    std::int32_t ChangingFlash(const std::function<std::int32_t()>& erase);
    // A failure's status line text; when the running command has erased or written, followed
    // by what the chip's flash may now hold.
    std::string FailureText(const char* result) const;
    // Ends a command on a failure of the transport: its message, and the close it asks for.
    void ReportTransportFailure(const TransportFailure& failure);
    // Runs a command body, with the command buttons locked for it when locks is set; the
    // outermost one turns a stop or a transport failure into its report.
    CommandOutcome Guarded(bool locks, const std::function<CommandOutcome()>& body);
    // The Download command; line_count 0: read and check the file named in the console.
    CommandOutcome Download(std::int32_t line_count);
    // The Verify command; line_count 0: read and check the file named in the console, else
    // the lines the scanner's last scan found in the bytes it holds (a download's verify).
    CommandOutcome VerifyFrom(std::int32_t line_count);
    std::int32_t RecordPass(const HexText& file, std::int32_t line_count, bool verify);
    // Keeps the first reason a command gives: an outer command's later one does not hide it.
    void Fail(const char* reason, std::int32_t line = 0);
    void FailOnFile();

    Link& link_;
    ChipProtocol& chip_;
    HexScanner& scanner_;
    Console& console_;
    DownloadMode* mode_ = nullptr;
    bool program_started_ = false;
    int depth_ = 0;
    bool transport_lost_ = false;
    CommandFailure failure_;
    // What the running command has done to the flash, for the stop report.
    // Written: whole, not verified. Verified: written, and the verify passed. Differs:
    // written, and the verify found a record the chip holds otherwise.
    enum class FlashChange { None, Erased, Written, Verified, Differs };
    FlashChange flash_change_ = FlashChange::None;
};

}  // namespace pelicoro
