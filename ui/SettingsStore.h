// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "ui/ModeLines.h"

class QSettings;

namespace pelicoro::ui {

// The per-user store of text values under the application's one section.
class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    // The stored text, or fallback when the key holds nothing.
    virtual QString Read(const QString& key, const QString& fallback) = 0;
    virtual void Write(const QString& key, const QString& value) = 0;
    // Puts what was written on disk.
    virtual void Flush() {}
};

// The store kept by QSettings: application "Pelicoro", group "settings".
class QtSettingsStore final : public SettingsStore {
public:
    // The user's native store.
    QtSettingsStore();
    // An INI file at path (tests, portable runs).
    explicit QtSettingsStore(const QString& path);
    ~QtSettingsStore() override;

    QString Read(const QString& key, const QString& fallback) override;
    void Write(const QString& key, const QString& value) override;
    void Flush() override;
    QString FileName() const;

private:
    std::unique_ptr<QSettings> settings_;
};

// The five settings with their defaults and their conversions. Values the program never
// writes are replaced by the defaults, so a damaged or hand-edited store cannot point port
// writes at an arbitrary I/O address or put a control out of its range.
namespace settings {

inline constexpr const char* kApplication = "Pelicoro";
inline constexpr const char* kSection = "settings";
inline constexpr const char* kFileDir = "FileDir";
inline constexpr const char* kPortAddr = "PortAddr";
inline constexpr const char* kSpeed = "Speed";
inline constexpr const char* kAutoVerify = "AutoVerify";
inline constexpr const char* kAutoRun = "AutoRun";
// The recent files, one path a key: "RecentFile1" (the newest) to "RecentFile4".
inline constexpr const char* kRecentFile = "RecentFile";
inline constexpr int kRecentFiles = 4;
// A serial port's baud rate, and the download-mode lines: written only when they changed, so
// a run that touched none of them writes the five alone.
inline constexpr const char* kBaud = "Baud";
inline constexpr const char* kResetPin = "ResetPin";
inline constexpr const char* kBmPin = "BmPin";
inline constexpr const char* kBefore = "Before";
inline constexpr const char* kAfter = "After";

inline constexpr int kSpeedDefault = 8000;
inline constexpr int kSpeedMax = 10000;
inline constexpr std::uint32_t kBaudDefault = 9600;
// As the command line's --baud takes; whether the device runs at the rate, opening it says.
inline constexpr std::uint32_t kBaudMax = 4000000;
// The rates the baud choice lists.
inline constexpr std::array<std::uint32_t, 8> kCommonBauds = {1200,  2400,  4800,  9600,
                                                              19200, 38400, 57600, 115200};

// Empty when nothing is stored: a fresh start names no file.
QString ReadFileDir(SettingsStore& store, const QString& fallback = QString());
// One of "&H378", "&H278", "&H3BC", an I2C adapter's node ("/dev/i2c-" and its number) or
// a serial port's (IsSerialDevicePath).
QString ReadPortAddr(SettingsStore& store);
// "/dev/i2c-" followed by decimal digits and nothing else.
bool IsI2cDevicePath(const QString& text);
// 0 to 10000.
int ReadSpeed(SettingsStore& store);
// 0 or 1; key is kAutoVerify or kAutoRun.
int ReadOption(SettingsStore& store, const char* key);
// A rate as the user or the store gives it: decimal digits (spaces around allowed), 1 to
// kBaudMax; nothing otherwise.
std::optional<std::uint32_t> ParseBaud(const QString& text);
// kBaudDefault when nothing sound is stored.
std::uint32_t ReadBaud(SettingsStore& store);
// A serial port as the port list names it: "/dev/tty" and a name ("/dev/ttyUSB0"), or a
// link in /dev/serial/by-id or /dev/serial/by-path.
bool IsSerialDevicePath(const QString& text);
// The stored lines, each value checked as the dialog checks it: a line that does not parse
// is none (and both are when they name one line), a before or after that does not parse or
// that the lines cannot play is the default. With no line, before and after are the defaults.
ModeLines ReadModeLines(SettingsStore& store);
// The lines as ReadModeLines reads them back.
void SaveModeLines(SettingsStore& store, const ModeLines& lines);
// The stored recent files, newest first: absolute paths only, without control characters,
// each once, at most kRecentFiles.
QStringList ReadRecentFiles(SettingsStore& store);
// Whether a path may stand in the recent list.
bool IsRecentFileEntry(const QString& path);

struct Values {
    QString port_addr;
    QString file_dir;
    int speed = kSpeedDefault;
    int auto_verify = 0;
    int auto_run = 0;
};
// The settings beyond the five, each written when given.
struct Extras {
    std::optional<std::uint32_t> baud;
    std::optional<ModeLines> mode_lines;
};
// Writes all five, in the order PortAddr, FileDir, Speed, AutoVerify, AutoRun, then the
// recent files when given (every slot, the unused ones empty), then the extras given.
void Save(SettingsStore& store, const Values& values,
          const std::optional<QStringList>& recent_files = std::nullopt, const Extras& extras = {});

}  // namespace settings

}  // namespace pelicoro::ui
