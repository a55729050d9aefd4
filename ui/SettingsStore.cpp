// SPDX-License-Identifier: GPL-2.0-or-later
#include "ui/SettingsStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <cstring>

#include "ports/PortRegistry.h"

namespace pelicoro::ui {

namespace {

QString Key(const QString& key) {
    return QString::fromLatin1(settings::kSection) + '/' + key;
}

}  // namespace

QtSettingsStore::QtSettingsStore()
    : settings_(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                            QString::fromLatin1(settings::kApplication),
                                            QString::fromLatin1(settings::kApplication))) {}

QtSettingsStore::QtSettingsStore(const QString& path)
    : settings_(std::make_unique<QSettings>(path, QSettings::IniFormat)) {}

QtSettingsStore::~QtSettingsStore() = default;

QString QtSettingsStore::Read(const QString& key, const QString& fallback) {
    const QVariant value = settings_->value(Key(key));
    return value.isValid() ? value.toString() : fallback;
}

void QtSettingsStore::Write(const QString& key, const QString& value) {
    settings_->setValue(Key(key), value);
}

void QtSettingsStore::Flush() {
    settings_->sync();
}

QString QtSettingsStore::FileName() const {
    return settings_->fileName();
}

namespace settings {

QString ReadFileDir(SettingsStore& store, const QString& fallback) {
    return store.Read(QString::fromLatin1(kFileDir), fallback);
}

bool IsI2cDevicePath(const QString& text) {
    static const QString prefix = QStringLiteral("/dev/i2c-");
    if (!text.startsWith(prefix) || text.size() == prefix.size())
        return false;
    for (int i = prefix.size(); i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
    }
    // As long as the port names the registry takes.
    return CanonicalPort(text.toStdString()) == text.toStdString();
}

QString ReadPortAddr(SettingsStore& store) {
    const std::string_view first = kParallelPorts.front().address;
    const QString lpt1 = QString::fromLatin1(first.data(), static_cast<int>(first.size()));
    const QString value = store.Read(QString::fromLatin1(kPortAddr), lpt1);
    return ParallelPortAt(value.toStdString()) != nullptr || IsI2cDevicePath(value) ||
                   IsSerialDevicePath(value)
               ? value
               : lpt1;
}

bool IsSerialDevicePath(const QString& text) {
    // The names the port list gives: a terminal's node, or its link under /dev/serial. Any
    // other node (a disk) is no port the window would have stored.
    QString name;
    for (const char* folder : {"/dev/serial/by-id/", "/dev/serial/by-path/", "/dev/"}) {
        if (text.startsWith(QLatin1String(folder))) {
            name = text.mid(int(std::strlen(folder)));
            // /dev/tty itself is the controlling terminal, no port.
            if (std::strcmp(folder, "/dev/") == 0 &&
                (!name.startsWith(QStringLiteral("tty")) || name.size() == 3))
                return false;
            break;
        }
    }
    if (name.isEmpty() || name.startsWith('.') || name.contains('/'))
        return false;
    const std::string port = text.toStdString();
    return CanonicalPort(port) == port && PortKernel(port) == KernelKind::Uart;
}

namespace {

// The stored text as a whole number within [low, high], or fallback.
int ReadNumber(SettingsStore& store, const char* key, int fallback, int low, int high) {
    const QString text = store.Read(QString::fromLatin1(key), QString::number(fallback));
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    return ok && value >= low && value <= high ? value : fallback;
}

}  // namespace

int ReadSpeed(SettingsStore& store) {
    return ReadNumber(store, kSpeed, kSpeedDefault, 0, kSpeedMax);
}

int ReadOption(SettingsStore& store, const char* key) {
    return ReadNumber(store, key, 0, 0, 1);
}

std::optional<std::uint32_t> ParseBaud(const QString& text) {
    const QString digits = text.trimmed();
    if (digits.isEmpty())
        return std::nullopt;
    for (const QChar c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    bool ok = false;
    const qulonglong value = digits.toULongLong(&ok, 10);
    if (!ok || value < 1 || value > kBaudMax)
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

std::uint32_t ReadBaud(SettingsStore& store) {
    return ParseBaud(store.Read(QString::fromLatin1(kBaud), QString::number(kBaudDefault)))
        .value_or(kBaudDefault);
}

namespace {

std::optional<PinSpec> ReadLine(SettingsStore& store, const char* key) {
    const QString text = store.Read(QString::fromLatin1(key), QString());
    if (text.isEmpty())
        return std::nullopt;
    Parsed<PinSpec> line = ParsePinSpec(text.toStdString());
    return line ? line.value : std::nullopt;
}

}  // namespace

ModeLines ReadModeLines(SettingsStore& store) {
    ModeLines lines;
    lines.reset = ReadLine(store, kResetPin);
    lines.bm = ReadLine(store, kBmPin);
    if (lines.reset && lines.bm && !CheckPinPair(*lines.reset, *lines.bm).empty()) {
        lines.reset.reset();
        lines.bm.reset();
    }
    if (!lines.Any())
        return lines;
    const QString before = store.Read(QString::fromLatin1(kBefore), QString());
    if (!before.isEmpty()) {
        Parsed<Before> parsed = ParseBefore(before.toStdString());
        if (parsed) {
            ModeLines with = lines;
            with.before = parsed.value;
            if (CheckModeLines(with).empty())
                lines = with;
        }
    }
    const QString after = store.Read(QString::fromLatin1(kAfter), QString());
    if (Parsed<AfterMode> parsed = ParseAfter(after.toStdString())) {
        ModeLines with = lines;
        with.after = *parsed.value;
        if (CheckModeLines(with).empty())
            lines = with;
    }
    return lines;
}

void SaveModeLines(SettingsStore& store, const ModeLines& lines) {
    auto text = [](const std::optional<PinSpec>& line) {
        return line ? QString::fromStdString(line->Text()) : QString();
    };
    store.Write(QString::fromLatin1(kResetPin), text(lines.reset));
    store.Write(QString::fromLatin1(kBmPin), text(lines.bm));
    store.Write(QString::fromLatin1(kBefore),
                lines.Any() ? QString::fromStdString(BeforeText(lines.before)) : QString());
    store.Write(QString::fromLatin1(kAfter),
                lines.Any() ? QString::fromLatin1(AfterText(lines.after)) : QString());
}

bool IsRecentFileEntry(const QString& path) {
    constexpr int kLongestPath = 4096;
    if (path.isEmpty() || path.size() > kLongestPath || !QDir::isAbsolutePath(path))
        return false;
    for (const QChar c : path) {
        if (c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

QStringList ReadRecentFiles(SettingsStore& store) {
    QStringList files;
    for (int i = 1; i <= kRecentFiles; ++i) {
        const QString path = store.Read(QString::fromLatin1(kRecentFile) + QString::number(i), {});
        if (IsRecentFileEntry(path) && !files.contains(path))
            files << path;
    }
    return files;
}

void Save(SettingsStore& store, const Values& values,
          const std::optional<QStringList>& recent_files, const Extras& extras) {
    store.Write(QString::fromLatin1(kPortAddr), values.port_addr);
    store.Write(QString::fromLatin1(kFileDir), values.file_dir);
    store.Write(QString::fromLatin1(kSpeed), QString::number(values.speed));
    store.Write(QString::fromLatin1(kAutoVerify), QString::number(values.auto_verify));
    store.Write(QString::fromLatin1(kAutoRun), QString::number(values.auto_run));
    if (recent_files) {
        for (int i = 0; i < kRecentFiles; ++i) {
            store.Write(QString::fromLatin1(kRecentFile) + QString::number(i + 1),
                        i < recent_files->size() ? recent_files->at(i) : QString());
        }
    }
    if (extras.baud)
        store.Write(QString::fromLatin1(kBaud), QString::number(*extras.baud));
    if (extras.mode_lines)
        SaveModeLines(store, *extras.mode_lines);
    store.Flush();  // once for them all, not once a key
}

}  // namespace settings

}  // namespace pelicoro::ui
