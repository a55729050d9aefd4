#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "console/Console.h"
#include "hexfile/HexScanner.h"
#include "link/I2CTransport.h"
#include "protocol/ChipProtocol.h"

namespace pelicoro {

// The four device commands and their file passes, reporting through a Console.
class Commands {
public:
    Commands(I2CTransport& bus, ChipProtocol& chip, HexScanner& scanner, Console& console);

    void ReadIdCommand();
    void DownloadCommand();
    void VerifyCommand();
    void RunCommand();
    // Identify, then erase the whole user flash at once.
    void EraseCommand();
    // The Download command over the file the scanner last read and checked (ScanHexFile),
    // line_count being what that scan returned: a run of downloads reads the file once.
    void DownloadScanned(std::int32_t line_count);

    // 1 when every record up to the end-of-file record was accepted, else 0. file holds
    // the bytes the scan read, line_count the lines the scan found in them.
    std::int32_t WriteHexFile(const HexText& file, std::int32_t line_count);
    std::int32_t VerifyHexFile(const HexText& file, std::int32_t line_count);

    // True once a port access has failed: the port message has been shown, the console
    // was asked to close, and no command sends anything any more.
    bool PortFailed() const { return port_failed_; }
    // True when the last command ended because the user asked it to stop.
    bool Stopped() const { return stopped_; }

    // The line delay a speed slider position stands for.
    static std::int32_t DelayForSpeed(std::int32_t position) { return (10002 - position) * 10; }

private:
    void Lock();
    void Unlock();
    void TakeLineDelay();
    // Ends a command the user stopped: says what the chip's flash may now hold.
    void ReportStop();
    // The Download command; line_count 0: read and check the file named in the console.
    void Download(std::int32_t line_count);
    // Runs a command body; the outermost one turns a port failure into the port message.
    void Guarded(const std::function<void()>& body);
    // The Verify command over the file named in the console, or over bytes already read
    // (nullptr: read the file); true when every record was confirmed.
    bool VerifyFrom(const HexText* read);
    std::int32_t RecordPass(const HexText& file, std::int32_t line_count, bool verify);

    I2CTransport& bus_;
    ChipProtocol& chip_;
    HexScanner& scanner_;
    Console& console_;
    int depth_ = 0;
    bool port_failed_ = false;
    bool stopped_ = false;
    // What the running command has done to the flash, for the stop report.
    enum class FlashChange { None, Erased, Written };
    FlashChange flash_change_ = FlashChange::None;
};

}  // namespace pelicoro
