// SPDX-License-Identifier: GPL-2.0-or-later
#include "operations/Commands.h"

#include <optional>

#include "console/FilePath.h"
#include "console/Text.h"
#include "hexfile/HexLine.h"
#include "hexfile/HexText.h"

namespace pelicoro {

namespace {

constexpr CommandButton kButtons[] = {CommandButton::DownLoad, CommandButton::OpenFile,
                                      CommandButton::Run, CommandButton::ReadID,
                                      CommandButton::Verify};

float Percent(std::int32_t done, std::int32_t total) {
    const std::int32_t scaled = done * 100;
    return static_cast<float>(static_cast<double>(scaled) / static_cast<double>(total));
}

const char* const kReadChipIdFirst = TrNoop("请先读芯片ID");
// After a failure of a command that changed the flash: the result (%1), then what the flash
// may now hold; short enough for the window's one status line.
const char* const kAfterPartialChange = TrNoop("%1闪存内容不完整，请重新下载。");
const char* const kAfterWritten = TrNoop("%1程序已完整写入，但未经校验。");
const char* const kAfterVerified = TrNoop("%1程序已写入并通过校验。");
const char* const kAfterDiffers = TrNoop("%1闪存与文件不符，请重新下载。");
const char* const kChipIdErrorTitle = TrNoop("芯片ID错误");
const char* const kNoAnswerAfterReset =
    TrNoop("复位进入下载模式后芯片没有应答：请检查RESET和BM的接线");
const char* const kPinErrorTitle = TrNoop("引脚错误");

}  // namespace

Commands::Commands(Link& link, ChipProtocol& chip, HexScanner& scanner, Console& console)
    : link_(link), chip_(chip), scanner_(scanner), console_(console) {
    chip_.SetFileImage(&scanner_.Image());
}

// Holds the command buttons disabled while a command runs and enables them again when it
// ends, on whatever path. Kept, it leaves them disabled: a command run by another one
// leaves its stop or failure to the outermost command, which gives them back after its
// report, and after a failure that closes the program nothing is to be pressed any more.
class Commands::ButtonLock {
public:
    explicit ButtonLock(Commands& commands) : commands_(commands) { commands_.Lock(); }
    ~ButtonLock() {
        if (!kept_)
            commands_.Unlock();
    }
    ButtonLock(const ButtonLock&) = delete;
    ButtonLock& operator=(const ButtonLock&) = delete;

    void Keep() { kept_ = true; }

private:
    Commands& commands_;
    bool kept_ = false;
};

void Commands::Lock() {
    for (CommandButton b : kButtons)
        console_.SetButtonEnabled(b, false);
}

void Commands::Unlock() {
    for (CommandButton b : kButtons)
        console_.SetButtonEnabled(b, true);
}

void Commands::TakeSpeed() {
    link_.SetSpeed(console_.SpeedPosition());
}

Commands::Found Commands::Identify() {
    if (mode_ != nullptr) {
        if (const PinStatus entered = mode_->Enter(); !entered) {
            ReportPinFailure(entered);
            return Found::PinFailed;
        }
    }
    if (chip_.CheckChipID() != -1)
        return Found::NoChip;
    program_started_ = false;
    if (mode_ != nullptr) {
        if (const PinStatus answered = mode_->Answered(); !answered) {
            ReportPinFailure(answered);
            return Found::PinFailed;
        }
    }
    return Found::Chip;
}

std::string Commands::NoChipText(const char* no_reset_text) const {
    return Tr(mode_ != nullptr && mode_->Resets() ? kNoAnswerAfterReset : no_reset_text);
}

void Commands::ReportPinFailure(const PinStatus& status) {
    // The chip was not asked, or its state is not what the pins were to make it.
    chip_.ChipOK = 0;
    console_.SetStatus("Check ID failed");
    console_.ShowMessage(status.reason, MessageIcon::Error, Tr(kPinErrorTitle));
    Fail("pin_failure");
}

CommandOutcome Commands::AfterJob() {
    if (mode_ == nullptr)
        return CommandOutcome::Succeeded;
    switch (mode_->After()) {
        case AfterMode::None:
            return CommandOutcome::Succeeded;
        case AfterMode::Run:
            return program_started_ ? CommandOutcome::Succeeded : RunCommand();
        case AfterMode::Reset:
        case AfterMode::Hold:
            break;
    }
    return Guarded(false, [this] {
        if (const PinStatus done = mode_->AfterSteps(); !done) {
            console_.ShowMessage(done.reason, MessageIcon::Error, Tr(kPinErrorTitle));
            Fail("pin_failure");
            return CommandOutcome::Failed;
        }
        // Reset: the program starts as from power-up; hold: the chip stays in reset.
        program_started_ = mode_->After() == AfterMode::Reset;
        return CommandOutcome::Succeeded;
    });
}

CommandOutcome Commands::Guarded(bool locks, const std::function<CommandOutcome()>& body) {
    if (transport_lost_)
        return CommandOutcome::TransportFailed;
    struct Depth {
        int& depth;
        explicit Depth(int& d) : depth(d) { ++depth; }
        ~Depth() { --depth; }
    };
    if (depth_ == 0) {
        flash_change_ = FlashChange::None;
        failure_ = {};
    }
    std::optional<ButtonLock> lock;
    if (locks)
        lock.emplace(*this);
    try {
        const Depth nested(depth_);
        return body();
    } catch (const CommandStopped&) {
        if (depth_ > 0) {
            if (lock)
                lock->Keep();
            throw;
        }
        ReportStop();
        failure_ = {"stopped", 0, {}};
        return CommandOutcome::Stopped;
    } catch (const TransportFailure& failure) {
        if (depth_ > 0) {
            if (lock)
                lock->Keep();
            throw;  // the outermost command reports it
        }
        ReportTransportFailure(failure);
        failure_ = {"port_failure", 0, {}};
        if (failure.ClosesProgram() && lock)
            lock->Keep();
        return CommandOutcome::TransportFailed;
    }
}

void Commands::Fail(const char* reason, std::int32_t line) {
    if (failure_.reason.empty())
        failure_ = {reason, line, {}};
}

void Commands::FailOnFile() {
    if (failure_.reason.empty())
        failure_ = {"bad_file", scanner_.RefusalLine(), scanner_.RefusalKind()};
}

std::int32_t Commands::ChangingFlash(const std::function<std::int32_t()>& erase) {
    try {
        const std::int32_t reply = erase();
        // Sent means possibly erased, whatever the chip answered.
        flash_change_ = FlashChange::Erased;
        return reply;
    } catch (const TransportFailure&) {
        // The port failed somewhere in the exchange: the request may have reached the chip.
        // (A stop comes before the request goes out, and leaves the flash as it was.)
        flash_change_ = FlashChange::Erased;
        throw;
    }
}

std::string Commands::FailureText(const char* result) const {
    const char* note = nullptr;
    switch (flash_change_) {
        case FlashChange::None:
            return result;
        case FlashChange::Erased:
            note = kAfterPartialChange;
            break;
        case FlashChange::Written:
            note = kAfterWritten;
            break;
        case FlashChange::Verified:
            note = kAfterVerified;
            break;
        case FlashChange::Differs:
            note = kAfterDiffers;
            break;
    }
    std::string text = Tr(note, {result});
    // With no result of its own (a failure of the way to the chip) the note stands alone.
    const std::size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first);
}

void Commands::ReportTransportFailure(const TransportFailure& failure) {
    // What the flash may now hold stays on the status line behind the failure's message.
    if (flash_change_ != FlashChange::None)
        console_.SetStatusLine(FailureText(""));
    if (failure.ClosesProgram()) {
        transport_lost_ = true;
        console_.ShowMessage(failure.Message(), MessageIcon::Error, failure.Title());
        console_.RequestClose();
        return;
    }
    // The user may mend the way to the chip and try again; what the chip now holds is
    // unknown until it is identified anew.
    chip_.ChipOK = 0;
    console_.SetProgressVisible(false);
    console_.ShowMessage(failure.Message(), MessageIcon::Error, failure.Title());
}

std::string Commands::WithIdHint(std::string text, const char* separator) const {
    const KernelRules& rules = chip_.Rules();
    if (const char* hint = mode_ != nullptr && mode_->Resets() ? rules.id_failure_hint_after_reset
                                                               : rules.id_failure_hint)
        text += std::string(separator) + Tr(hint);
    return text;
}

void Commands::ReportStop() {
    console_.SetProgressVisible(false);
    console_.SetStatus("Stopped");
    const char* text = Tr("操作已停止。芯片闪存未被改动。");
    MessageIcon icon = MessageIcon::Information;
    if (flash_change_ == FlashChange::Erased) {
        text = Tr("操作已停止。芯片闪存已被部分擦除或写入，程序不完整，请重新下载。");
        icon = MessageIcon::Error;
    } else if (flash_change_ != FlashChange::None) {
        text = Tr("操作已停止。程序已完整写入芯片，校验或运行未完成。");
    }
    console_.SetStatusLine(text);
    console_.ShowMessage(text, icon, Tr("已停止"));
}

CommandOutcome Commands::ReadIdCommand() {
    return Guarded(true, [this] {
        console_.SetStatus("Check chip ID");
        TakeSpeed();
        const Found found = Identify();
        if (found == Found::Chip) {
            console_.SetStatusLine(Tr("芯片ID：") + chip_.ChipID);
            return CommandOutcome::Succeeded;
        }
        if (found == Found::NoChip) {
            console_.SetStatusLine(WithIdHint(
                NoChipText(TrNoop("读取芯片ID错误。请按开发板上的复位键后再试。")), " "));
            Fail("no_chip");
        }
        return CommandOutcome::Failed;
    });
}

bool Commands::IdentifyBeforeChange() {
    const Found found = Identify();
    if (found == Found::NoChip) {
        console_.ShowMessage(
            WithIdHint(NoChipText(TrNoop("校验芯片ID错误。请检查电路是否正确连接")), "\n"),
            MessageIcon::Error, Tr(kChipIdErrorTitle));
        Fail("no_chip");
    }
    return found == Found::Chip;
}

CommandOutcome Commands::DownloadCommand() {
    return Download(0);
}

CommandOutcome Commands::DownloadScanned(std::int32_t line_count) {
    return line_count > 0 ? Download(line_count) : CommandOutcome::Failed;
}

CommandOutcome Commands::Download(std::int32_t scanned) {
    return Guarded(true, [this, scanned] {
        console_.SetStatus("Check chip ID");
        TakeSpeed();
        if (!IdentifyBeforeChange())
            return CommandOutcome::Failed;
        // The file is read here once; the erase, the write and the verify all use those
        // bytes, whatever happens to the file meanwhile.
        const std::int32_t line_count =
            scanned > 0 ? scanned : scanner_.ScanHexFile(console_.FilePath());
        if (line_count == 0) {
            // The identification's "Check ID OK" is no result of the download.
            console_.SetStatus("Downloading failed");
            FailOnFile();
            return CommandOutcome::Failed;
        }
        console_.SetStatusLine("");
        console_.SetProgressVisible(true);
        console_.SetStatus("Erase...");
        console_.BeginPass(ProgressPass::Erase);
        console_.SetProgressValue(0);
        std::int32_t marked = 0;
        for (std::uint8_t entry : scanner_.PageMap)
            marked += entry == 1 ? 1 : 0;
        std::int32_t erased = 0;
        for (int i = 0; i < HexScanner::kPageMapSize; ++i) {
            if (scanner_.PageMap[static_cast<std::size_t>(i)] != 1)
                continue;
            // The erase address carries bits 8 to 15 only: pages past 127 cannot be named.
            if (i > 127) {
                console_.SetStatusLine(FailureText(Tr("擦除失败！")));
                Fail("internal");
                return CommandOutcome::Failed;
            }
            const ChipProtocol::Address address = {0, 0, static_cast<std::uint8_t>(i * 2), 0};
            const std::int32_t reply = ChangingFlash([&] { return chip_.ErasePages(address, 1); });
            if (reply != kAck) {
                console_.SetStatusLine(FailureText(Tr("擦除失败！")));
                Fail("erase_refused");
                return CommandOutcome::Failed;
            }
            ++erased;
            console_.SetProgressValue(Percent(erased, marked));
        }
        console_.SetStatus("Erase OK");
        const HexText& file = scanner_.File();
        const std::int32_t written = WriteHexFile(file, line_count);
        console_.SetProgressVisible(false);
        if (written != 1) {
            console_.SetStatusLine(FailureText(Tr("下载失败！")));
            return CommandOutcome::Failed;
        }
        flash_change_ = FlashChange::Written;
        console_.SetStatusLine(Tr("下载成功！"));
        // Firmware that is known to differ from the file is not started, and the verify
        // failure stays what the user sees.
        CommandOutcome outcome = CommandOutcome::Succeeded;
        if (console_.AutoVerify() == 1)
            outcome = VerifyFrom(line_count);
        if (console_.AutoRun() == 1 && outcome == CommandOutcome::Succeeded)
            outcome = RunCommand();
        return outcome;
    });
}

CommandOutcome Commands::EraseCommand() {
    return Guarded(true, [this] {
        console_.SetStatus("Check chip ID");
        TakeSpeed();
        if (!IdentifyBeforeChange())
            return CommandOutcome::Failed;
        console_.SetStatusLine("");
        console_.SetStatus("Erase...");
        const std::int32_t reply = ChangingFlash([this] { return chip_.MassErase(); });
        if (reply == kAck) {
            console_.SetStatus("Erase OK");
            console_.SetStatusLine(Tr("擦除成功！"));
            return CommandOutcome::Succeeded;
        }
        console_.SetStatus("Erase failed");
        console_.SetStatusLine(FailureText(Tr("擦除失败！")));
        Fail("erase_refused");
        return CommandOutcome::Failed;
    });
}

CommandOutcome Commands::VerifyCommand() {
    return VerifyFrom(0);
}

CommandOutcome Commands::VerifyScanned(std::int32_t line_count) {
    return line_count > 0 ? VerifyFrom(line_count) : CommandOutcome::Failed;
}

CommandOutcome Commands::VerifyFrom(std::int32_t scanned) {
    return Guarded(true, [this, scanned] {
        console_.SetStatus("Verify...");
        TakeSpeed();
        if (chip_.ChipOK != -1) {
            console_.ShowMessage(Tr(kReadChipIdFirst), MessageIcon::Information,
                                 Tr(kChipIdErrorTitle));
            console_.SetStatus("Verify failed");
            Fail("no_chip_id_read");
            return CommandOutcome::Failed;
        }
        const std::int32_t line_count =
            scanned > 0 ? scanned : scanner_.ScanHexFile(console_.FilePath());
        if (line_count == 0) {
            FailOnFile();
            return CommandOutcome::Failed;
        }
        console_.SetStatusLine("");
        console_.SetProgressVisible(true);
        const std::int32_t verified = VerifyHexFile(scanner_.File(), line_count);
        console_.SetProgressVisible(false);
        // A record the chip answered as different; a chip that stopped answering leaves the
        // flash only unverified.
        if (verified == 0 && flash_change_ == FlashChange::Written && chip_.ChipOK == -1)
            flash_change_ = FlashChange::Differs;
        if (verified == 1 && flash_change_ == FlashChange::Written)
            flash_change_ = FlashChange::Verified;
        console_.SetStatusLine(verified == 0 ? FailureText(Tr("校验失败！")) : Tr("校验成功！"));
        return verified == 1 ? CommandOutcome::Succeeded : CommandOutcome::Failed;
    });
}

CommandOutcome Commands::RunCommand() {
    return Guarded(false, [this] {
        console_.SetStatus("Run...");
        if (chip_.ChipOK != -1) {
            console_.ShowMessage(Tr(kReadChipIdFirst), MessageIcon::Information,
                                 Tr(kChipIdErrorTitle));
            console_.SetStatus("Run failed");
            Fail("no_chip_id_read");
            return CommandOutcome::Failed;
        }
        TakeSpeed();
        if (chip_.RunProgram({0, 0, 0, 0}) == kAck) {
            program_started_ = true;
            console_.SetStatus("Run OK");
            console_.SetStatusLine(Tr("程序运行成功！"));
            return CommandOutcome::Succeeded;
        }
        console_.SetStatus("Run failed");
        console_.SetStatusLine(FailureText(Tr("程序运行失败！")));
        Fail("run_refused");
        return CommandOutcome::Failed;
    });
}

std::int32_t Commands::WriteHexFile(const HexText& file, std::int32_t line_count) {
    return RecordPass(file, line_count, false);
}

std::int32_t Commands::VerifyHexFile(const HexText& file, std::int32_t line_count) {
    return RecordPass(file, line_count, true);
}

std::int32_t Commands::RecordPass(const HexText& file, std::int32_t line_count, bool verify) {
    // What the write and the verify pass say; everything else they do alike.
    struct PassTexts {
        const char* running;
        const char* ok;
        const char* failed;
        const char* refusal;      // message text before the line
        const char* line_prefix;  // before the line number
        const char* title;
        const char* mismatch;  // the pass would not send the lines that were scanned
    };
    static constexpr PassTexts kWrite = {
        "Downloading...",
        "Downloading OK",
        "Downloading failed",
        TrNoop("设备应答错误，下载被取消。"),
        TrNoop("下载至HEX文件行："),
        TrNoop("下载出错"),
        TrNoop("内部错误：要下载的行数与检查过的行数不同，下载被取消。")};
    static constexpr PassTexts kVerify = {
        "Verifying...",
        "Verify OK",
        "Verify failed",
        TrNoop("校验失败！"),
        TrNoop("校验至HEX文件行："),
        TrNoop("校验出错"),
        TrNoop("内部错误：要校验的行数与检查过的行数不同，校验被取消。")};
    const PassTexts& texts = verify ? kVerify : kWrite;

    console_.SetStatus(texts.running);
    // The pass reads the very bytes the scan checked, so the counts agree; if they ever do
    // not, nothing that was not checked is sent.
    if (file.LineCount() != line_count) {
        console_.ShowMessage(Tr(texts.mismatch), MessageIcon::Error, Tr(texts.title));
        console_.SetStatus(texts.failed);
        Fail("internal");
        return 0;
    }
    console_.BeginPass(verify ? ProgressPass::Verify : ProgressPass::Write);
    console_.SetProgressValue(0);
    chip_.StartRecords();
    LineReader reader(file.Bytes());
    std::int32_t line_number = 0;
    std::string_view line;
    try {
        while (reader.Next(line)) {
            ++line_number;
            const std::int32_t reply =
                verify ? chip_.VerifyHexLine(line) : chip_.WriteHexLine(line);
            if (chip_.FileEnd == -1)
                break;
            if (reply != kAck && reply != kNotSent) {
                console_.ShowMessage(std::string(Tr(texts.refusal)) + kMessageNewLine +
                                         Tr(texts.line_prefix) + std::to_string(line_number),
                                     MessageIcon::Error, Tr(texts.title));
                console_.SetStatus(texts.failed);
                Fail(verify ? "verify_mismatch" : "refused_packet", line_number);
                return 0;
            }
            console_.SetProgressValue(Percent(line_number, line_count));
        }
    } catch (const HexDecodeError&) {
        ShowUnreadableFile(console_, TrimmedPath(console_.FilePath()));
        if (failure_.reason.empty())
            failure_ = {"bad_file", line_number, "unreadable"};
        return 0;
    }
    // The end record gives no progress of its own: the pass is done.
    console_.SetProgressValue(100);
    console_.SetStatus(texts.ok);
    return 1;
}

}  // namespace pelicoro
