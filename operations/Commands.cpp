#include "operations/Commands.h"

#include "hexfile/HexLine.h"
#include "hexfile/HexText.h"
#include "link/BusLink.h"

namespace pelicoro {

namespace {

constexpr CommandButton kButtons[] = {CommandButton::DownLoad, CommandButton::OpenFile,
                                      CommandButton::Run, CommandButton::ReadID,
                                      CommandButton::Verify};

float Percent(std::int32_t done, std::int32_t total) {
    const std::int32_t scaled = done * 100;
    return static_cast<float>(static_cast<double>(scaled) / static_cast<double>(total));
}

const char* const kReadChipIdFirst = "请先读芯片ID";
const char* const kChipIdErrorTitle = "芯片ID错误";

}  // namespace

Commands::Commands(I2CTransport& bus, ChipProtocol& chip, HexScanner& scanner, Console& console)
    : bus_(bus), chip_(chip), scanner_(scanner), console_(console) {
    chip_.SetFileImage(&scanner_.Image());
}

void Commands::Lock() {
    for (CommandButton b : kButtons)
        console_.SetButtonEnabled(b, false);
}

void Commands::Unlock() {
    for (CommandButton b : kButtons)
        console_.SetButtonEnabled(b, true);
}

void Commands::TakeLineDelay() {
    bus_.SetDelayTime(DelayForSpeed(console_.SpeedPosition()));
}

void Commands::Guarded(const std::function<void()>& body) {
    if (port_failed_)
        return;
    struct Depth {
        int& depth;
        explicit Depth(int& d) : depth(d) { ++depth; }
        ~Depth() { --depth; }
    };
    if (depth_ == 0) {
        stopped_ = false;
        flash_change_ = FlashChange::None;
    }
    try {
        const Depth nested(depth_);
        body();
        return;
    } catch (const CommandStopped&) {
        if (depth_ > 0)
            throw;
        ReportStop();
        return;
    } catch (const PortFailure&) {
        if (depth_ > 0)
            throw;  // the outermost command reports it
    }
    port_failed_ = true;
    console_.ShowMessage("并口错误！程序被迫关闭", MessageIcon::Error, "错误");
    console_.RequestClose();
}

void Commands::ReportStop() {
    stopped_ = true;
    console_.SetProgressVisible(false);
    console_.SetStatus("Stopped");
    const char* text = "操作已停止。芯片闪存未被改动。";
    MessageIcon icon = MessageIcon::Information;
    if (flash_change_ == FlashChange::Erased) {
        text = "操作已停止。芯片闪存已被部分擦除或写入，程序不完整，请重新下载。";
        icon = MessageIcon::Error;
    } else if (flash_change_ == FlashChange::Written) {
        text = "操作已停止。程序已完整写入芯片，校验或运行未完成。";
    }
    console_.SetStatusLine(text);
    console_.ShowMessage(text, icon, "已停止");
    Unlock();
}

void Commands::ReadIdCommand() {
    Guarded([this] {
        Lock();
        console_.SetStatus("Check chip ID");
        TakeLineDelay();
        if (chip_.CheckChipID() == -1) {
            console_.SetStatusLine("芯片ID：" + chip_.ChipID);
        } else {
            console_.SetStatusLine("读取芯片ID错误。请按开发板上的复位键后再试。");
        }
        Unlock();
    });
}

void Commands::DownloadCommand() {
    Download(0);
}

void Commands::DownloadScanned(std::int32_t line_count) {
    if (line_count > 0)
        Download(line_count);
}

void Commands::Download(std::int32_t scanned) {
    Guarded([this, scanned] {
        Lock();
        console_.SetStatus("Check chip ID");
        TakeLineDelay();
        if (chip_.CheckChipID() != -1) {
            console_.ShowMessage("校验芯片ID错误。请检查电路是否正确连接", MessageIcon::Error,
                                 kChipIdErrorTitle);
            Unlock();
            return;
        }
        // The file is read here once; the erase, the write and the verify all use those
        // bytes, whatever happens to the file meanwhile.
        const std::int32_t line_count =
            scanned > 0 ? scanned : scanner_.ScanHexFile(console_.FilePath());
        if (line_count == 0) {
            Unlock();
            return;
        }
        console_.SetStatusLine("");
        console_.SetProgressVisible(true);
        console_.SetStatus("Erase...");
        std::int32_t marked = 0;
        for (std::uint8_t entry : scanner_.PageMap)
            marked += entry == 1 ? 1 : 0;
        std::int32_t erased = 0;
        for (int i = 0; i < HexScanner::kPageMapSize; ++i) {
            if (scanner_.PageMap[static_cast<std::size_t>(i)] != 1)
                continue;
            // The erase address carries bits 8 to 15 only: pages past 127 cannot be named.
            if (i > 127) {
                console_.SetStatusLine("擦除失败！");
                Unlock();
                return;
            }
            const ChipProtocol::Address address = {0, 0, static_cast<std::uint8_t>(i * 2), 0};
            const std::int32_t reply = chip_.ErasePages(address, 1);
            // Sent means possibly erased, whatever the chip answered.
            flash_change_ = FlashChange::Erased;
            if (reply != kAck) {
                console_.SetStatusLine("擦除失败！");
                Unlock();
                return;
            }
            ++erased;
            console_.SetProgressValue(Percent(erased, marked));
        }
        console_.SetStatus("Erase OK");
        const HexText& file = scanner_.File();
        const std::int32_t written = WriteHexFile(file, line_count);
        console_.SetProgressVisible(false);
        if (written == 1) {
            flash_change_ = FlashChange::Written;
            console_.SetStatusLine("下载成功！");
            // Firmware that is known to differ from the file is not started, and the
            // verify failure stays what the user sees.
            bool verified = true;
            if (console_.AutoVerify() == 1)
                verified = VerifyFrom(&file);
            if (console_.AutoRun() == 1 && verified)
                RunCommand();
        } else {
            console_.SetStatusLine("下载失败！");
        }
        Unlock();
    });
}

void Commands::EraseCommand() {
    Guarded([this] {
        Lock();
        console_.SetStatus("Check chip ID");
        TakeLineDelay();
        if (chip_.CheckChipID() != -1) {
            console_.ShowMessage("校验芯片ID错误。请检查电路是否正确连接", MessageIcon::Error,
                                 kChipIdErrorTitle);
            Unlock();
            return;
        }
        console_.SetStatusLine("");
        console_.SetStatus("Erase...");
        const std::int32_t reply = chip_.MassErase();
        flash_change_ = FlashChange::Erased;
        if (reply == kAck) {
            console_.SetStatus("Erase OK");
            console_.SetStatusLine("擦除成功！");
        } else {
            console_.SetStatus("Erase failed");
            console_.SetStatusLine("擦除失败！");
        }
        Unlock();
    });
}

void Commands::VerifyCommand() {
    VerifyFrom(nullptr);
}

bool Commands::VerifyFrom(const HexText* read) {
    bool confirmed = false;
    Guarded([this, read, &confirmed] {
        Lock();
        console_.SetStatus("Verify...");
        TakeLineDelay();
        if (chip_.ChipOK != -1) {
            console_.ShowMessage(kReadChipIdFirst, MessageIcon::Information, kChipIdErrorTitle);
            console_.SetStatus("Verify failed");
            Unlock();
            return;
        }
        const std::int32_t line_count = read != nullptr ? scanner_.ScanHexText(*read)
                                                        : scanner_.ScanHexFile(console_.FilePath());
        if (line_count == 0) {
            Unlock();
            return;
        }
        console_.SetStatusLine("");
        console_.SetProgressVisible(true);
        const std::int32_t verified =
            VerifyHexFile(read != nullptr ? *read : scanner_.File(), line_count);
        console_.SetProgressVisible(false);
        console_.SetStatusLine(verified == 0 ? "校验失败！" : "校验成功！");
        confirmed = verified == 1;
        Unlock();
    });
    return confirmed;
}

void Commands::RunCommand() {
    Guarded([this] {
        console_.SetStatus("Run...");
        if (chip_.ChipOK != -1) {
            console_.ShowMessage(kReadChipIdFirst, MessageIcon::Information, kChipIdErrorTitle);
            console_.SetStatus("Run failed");
            return;
        }
        TakeLineDelay();
        if (chip_.RunProgram({0, 0, 0, 0}) == kAck) {
            console_.SetStatus("Run OK");
            console_.SetStatusLine("程序运行成功！");
        } else {
            console_.SetStatus("Run failed");
            console_.SetStatusLine("程序运行失败！");
        }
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
    static constexpr PassTexts kWrite = {"Downloading...",
                                         "Downloading OK",
                                         "Downloading failed",
                                         "设备应答错误，下载被取消。",
                                         "下载至HEX文件行：",
                                         "下载出错",
                                         "内部错误：要下载的行数与检查过的行数不同，下载被取消。"};
    static constexpr PassTexts kVerify = {"Verifying...",
                                          "Verify OK",
                                          "Verify failed",
                                          "校验失败！",
                                          "校验至HEX文件行：",
                                          "校验出错",
                                          "内部错误：要校验的行数与检查过的行数不同，校验被取消。"};
    const PassTexts& texts = verify ? kVerify : kWrite;

    console_.SetStatus(texts.running);
    // The pass reads the very bytes the scan checked, so the counts agree; if they ever do
    // not, nothing that was not checked is sent.
    if (file.LineCount() != line_count) {
        console_.ShowMessage(texts.mismatch, MessageIcon::Error, texts.title);
        console_.SetStatus(texts.failed);
        return 0;
    }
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
                console_.ShowMessage(std::string(texts.refusal) + kMessageNewLine +
                                         texts.line_prefix + std::to_string(line_number),
                                     MessageIcon::Error, texts.title);
                console_.SetStatus(texts.failed);
                return 0;
            }
            console_.SetProgressValue(Percent(line_number, line_count));
        }
    } catch (const HexDecodeError&) {
        ShowUnreadableFile(console_);
        return 0;
    }
    console_.SetStatus(texts.ok);
    return 1;
}

}  // namespace pelicoro
