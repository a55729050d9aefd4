// SPDX-License-Identifier: GPL-2.0-or-later
// The settings store: where the values live, their defaults, how they are read and written,
// and the safe form that keeps a damaged store from reaching the port or the controls.

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "ui/SettingsStore.h"
#include "ui/UiTestSupport.h"

using namespace pelicoro;
using namespace pelicoro::ui;

class SettingsStoreTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void userStoreIsPerUserUnderTheApplicationName();
    void firstRunDefaults();
    void storedValuesAreRead_data();
    void storedValuesAreRead();
    void valuesTheProgramNeverWritesTakeTheDefaults_data();
    void valuesTheProgramNeverWritesTakeTheDefaults();
    void saveWritesTextInOrder();
    void savedValuesReadBack();
    void recentFilesKeepOnlySafeEntries_data();
    void recentFilesKeepOnlySafeEntries();
    void recentFilesAreSavedAfterTheFiveAndReadBack();
    void modeLinesAreReadSafely_data();
    void modeLinesAreReadSafely();
    void extrasAreSavedLastAndReadBack_data();
    void extrasAreSavedLastAndReadBack();

private:
    QTemporaryDir config_;
    QString Ini() const { return config_.filePath(QStringLiteral("store.ini")); }
};

void SettingsStoreTest::initTestCase() {
    QVERIFY(config_.isValid());
    // Keeps the user store of this test away from the real one.
    qputenv("XDG_CONFIG_HOME", config_.path().toLocal8Bit());
}

void SettingsStoreTest::userStoreIsPerUserUnderTheApplicationName() {
    QtSettingsStore store;
    store.Write("Speed", "1234");
    const QString file = store.FileName();
    QCOMPARE(file, config_.filePath("Pelicoro/Pelicoro.conf"));
    // Section "settings", value kept as text.
    QSettings raw(file, QSettings::IniFormat);
    QCOMPARE(raw.value("settings/Speed").toString(), QString("1234"));
    QtSettingsStore again;
    QCOMPARE(again.Read("Speed", "x"), QString("1234"));
}

void SettingsStoreTest::firstRunDefaults() {
    QFile::remove(Ini());
    QtSettingsStore store(Ini());
    // No file named: an empty field, not the program's own folder.
    QCOMPARE(settings::ReadFileDir(store), QString());
    QVERIFY(settings::ReadRecentFiles(store).isEmpty());
    QCOMPARE(settings::ReadPortAddr(store), QString("&H378"));
    QCOMPARE(settings::ReadSpeed(store), 8000);
    QCOMPARE(settings::ReadOption(store, settings::kAutoVerify), 0);
    QCOMPARE(settings::ReadOption(store, settings::kAutoRun), 0);
    // Reading creates nothing.
    QVERIFY(!QFile::exists(Ini()));
}

void SettingsStoreTest::storedValuesAreRead_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("read");
    QTest::newRow("FileDir") << "FileDir"
                             << "/home/u/中文/a.hex"
                             << "/home/u/中文/a.hex";
    QTest::newRow("FileDir design text") << "FileDir"
                                         << "No file open"
                                         << "No file open";
    QTest::newRow("PortAddr LPT1") << "PortAddr"
                                   << "&H378"
                                   << "&H378";
    QTest::newRow("PortAddr LPT2") << "PortAddr"
                                   << "&H278"
                                   << "&H278";
    QTest::newRow("PortAddr LPT3") << "PortAddr"
                                   << "&H3BC"
                                   << "&H3BC";
    QTest::newRow("PortAddr I2C adapter") << "PortAddr"
                                          << "/dev/i2c-3"
                                          << "/dev/i2c-3";
    QTest::newRow("PortAddr I2C adapter 12") << "PortAddr"
                                             << "/dev/i2c-12"
                                             << "/dev/i2c-12";
    QTest::newRow("PortAddr serial USB") << "PortAddr"
                                         << "/dev/ttyUSB0"
                                         << "/dev/ttyUSB0";
    QTest::newRow("PortAddr serial UART") << "PortAddr"
                                          << "/dev/ttyS1"
                                          << "/dev/ttyS1";
    QTest::newRow("PortAddr serial by id")
        << "PortAddr"
        << "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"
        << "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    QTest::newRow("PortAddr serial by path") << "PortAddr"
                                             << "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0"
                                             << "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0";
    QTest::newRow("Baud default") << "Baud"
                                  << "9600"
                                  << "9600";
    QTest::newRow("Baud 115200") << "Baud"
                                 << "115200"
                                 << "115200";
    QTest::newRow("Baud uncommon") << "Baud"
                                   << "250000"
                                   << "250000";
    QTest::newRow("Baud lowest") << "Baud"
                                 << "1"
                                 << "1";
    QTest::newRow("Baud highest") << "Baud"
                                  << "4000000"
                                  << "4000000";
    QTest::newRow("Baud spaces around") << "Baud"
                                        << " 57600 "
                                        << "57600";
    QTest::newRow("Speed 0") << "Speed"
                             << "0"
                             << "0";
    QTest::newRow("Speed 10000") << "Speed"
                                 << "10000"
                                 << "10000";
    QTest::newRow("Speed 4321") << "Speed"
                                << "4321"
                                << "4321";
    QTest::newRow("AutoVerify 1") << "AutoVerify"
                                  << "1"
                                  << "1";
    QTest::newRow("AutoRun 1") << "AutoRun"
                               << "1"
                               << "1";
    QTest::newRow("AutoRun 0") << "AutoRun"
                               << "0"
                               << "0";
}

namespace {

QString ReadAs(SettingsStore& store, const QString& key) {
    if (key == "FileDir")
        return settings::ReadFileDir(store);
    if (key == "PortAddr")
        return settings::ReadPortAddr(store);
    if (key == "Speed")
        return QString::number(settings::ReadSpeed(store));
    if (key == "Baud")
        return QString::number(settings::ReadBaud(store));
    return QString::number(
        settings::ReadOption(store, key == "AutoRun" ? settings::kAutoRun : settings::kAutoVerify));
}

}  // namespace

void SettingsStoreTest::storedValuesAreRead() {
    QFETCH(QString, key);
    QFETCH(QString, stored);
    QFETCH(QString, read);
    QFile::remove(Ini());
    {
        QSettings raw(Ini(), QSettings::IniFormat);
        raw.setValue("settings/" + key, stored);
    }
    QtSettingsStore store(Ini());
    QCOMPARE(ReadAs(store, key), read);
}

void SettingsStoreTest::valuesTheProgramNeverWritesTakeTheDefaults_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("read");
    // Port writes must never be pointed at an arbitrary I/O address.
    QTest::newRow("PortAddr COM1") << "PortAddr"
                                   << "&H3F8"
                                   << "&H378";
    QTest::newRow("PortAddr lower case") << "PortAddr"
                                         << "&h278"
                                         << "&H378";
    QTest::newRow("PortAddr decimal") << "PortAddr"
                                      << "888"
                                      << "&H378";
    QTest::newRow("PortAddr C hex") << "PortAddr"
                                    << "0x278"
                                    << "&H378";
    QTest::newRow("PortAddr trailing") << "PortAddr"
                                       << "&H278 "
                                       << "&H378";
    QTest::newRow("PortAddr empty") << "PortAddr"
                                    << ""
                                    << "&H378";
    QTest::newRow("PortAddr I2C no number") << "PortAddr"
                                            << "/dev/i2c-"
                                            << "&H378";
    QTest::newRow("PortAddr I2C letters after the number") << "PortAddr"
                                                           << "/dev/i2c-3x"
                                                           << "&H378";
    QTest::newRow("PortAddr I2C trailing space") << "PortAddr"
                                                 << "/dev/i2c-3 "
                                                 << "&H378";
    QTest::newRow("PortAddr I2C without /dev/") << "PortAddr"
                                                << "i2c-3"
                                                << "&H378";
    QTest::newRow("PortAddr I2C negative") << "PortAddr"
                                           << "/dev/i2c--1"
                                           << "&H378";
    QTest::newRow("PortAddr I2C other node") << "PortAddr"
                                             << "/dev/sda"
                                             << "&H378";
    QTest::newRow("PortAddr I2C path around") << "PortAddr"
                                              << "/dev/../dev/i2c-3"
                                              << "&H378";
    QTest::newRow("PortAddr I2C other digits") << "PortAddr"
                                               << "/dev/i2c-٣"
                                               << "&H378";
    QTest::newRow("PortAddr I2C too long a number") << "PortAddr"
                                                    << "/dev/i2c-1234567"
                                                    << "&H378";
    QTest::newRow("PortAddr I2C upper case") << "PortAddr"
                                             << "/dev/I2C-3"
                                             << "&H378";
    // A serial port's node as the port list gives it, and nothing the window would not
    // have stored: no other node (a disk), no way out of /dev, no controlling terminal.
    QTest::newRow("PortAddr serial controlling terminal") << "PortAddr"
                                                          << "/dev/tty"
                                                          << "&H378";
    QTest::newRow("PortAddr serial bare name") << "PortAddr"
                                               << "ttyUSB0"
                                               << "&H378";
    QTest::newRow("PortAddr serial in a sub-folder") << "PortAddr"
                                                     << "/dev/ttyUSB0/x"
                                                     << "&H378";
    QTest::newRow("PortAddr serial parent folder") << "PortAddr"
                                                   << "/dev/serial/by-id/../../sda"
                                                   << "&H378";
    QTest::newRow("PortAddr serial hidden link") << "PortAddr"
                                                 << "/dev/serial/by-id/.x"
                                                 << "&H378";
    QTest::newRow("PortAddr serial other folder") << "PortAddr"
                                                  << "/tmp/ttyUSB0"
                                                  << "&H378";
    QTest::newRow("PortAddr serial space") << "PortAddr"
                                           << "/dev/ttyUSB 0"
                                           << "&H378";
    QTest::newRow("Baud zero") << "Baud"
                               << "0"
                               << "9600";
    QTest::newRow("Baud negative") << "Baud"
                                   << "-9600"
                                   << "9600";
    QTest::newRow("Baud too high") << "Baud"
                                   << "4000001"
                                   << "9600";
    QTest::newRow("Baud overflow") << "Baud"
                                   << "99999999999999999999"
                                   << "9600";
    QTest::newRow("Baud text") << "Baud"
                               << "fast"
                               << "9600";
    QTest::newRow("Baud hex") << "Baud"
                              << "0x2580"
                              << "9600";
    QTest::newRow("Baud with unit") << "Baud"
                                    << "9600bps"
                                    << "9600";
    QTest::newRow("Baud empty") << "Baud"
                                << ""
                                << "9600";
    QTest::newRow("Speed negative") << "Speed"
                                    << "-1"
                                    << "8000";
    QTest::newRow("Speed too high") << "Speed"
                                    << "10001"
                                    << "8000";
    QTest::newRow("Speed huge") << "Speed"
                                << "99999999999"
                                << "8000";
    QTest::newRow("Speed text") << "Speed"
                                << "fast"
                                << "8000";
    QTest::newRow("Speed fraction") << "Speed"
                                    << "5000.5"
                                    << "8000";
    QTest::newRow("Speed empty") << "Speed"
                                 << ""
                                 << "8000";
    QTest::newRow("AutoVerify 2") << "AutoVerify"
                                  << "2"
                                  << "0";
    QTest::newRow("AutoVerify -1") << "AutoVerify"
                                   << "-1"
                                   << "0";
    QTest::newRow("AutoVerify text") << "AutoVerify"
                                     << "yes"
                                     << "0";
    QTest::newRow("AutoRun 65537") << "AutoRun"
                                   << "65537"
                                   << "0";
}

void SettingsStoreTest::valuesTheProgramNeverWritesTakeTheDefaults() {
    storedValuesAreRead();
}

void SettingsStoreTest::saveWritesTextInOrder() {
    test::CallLog log;
    test::RecordingStore store(log);
    settings::Save(store, {"&H3BC", "/a/b.hex", 10000, 1, 0});
    const QStringList expected = {"write PortAddr=&H3BC", "write FileDir=/a/b.hex",
                                  "write Speed=10000", "write AutoVerify=1", "write AutoRun=0"};
    QCOMPARE(log, expected);
}

void SettingsStoreTest::savedValuesReadBack() {
    QFile::remove(Ini());
    {
        QtSettingsStore store(Ini());
        settings::Save(store, {"&H278", "/x/程序.hex", 0, 0, 1});
    }
    QSettings raw(Ini(), QSettings::IniFormat);
    QCOMPARE(raw.childGroups(), QStringList{"settings"});
    QCOMPARE(raw.value("settings/Speed").toString(), QString("0"));
    QCOMPARE(raw.value("settings/AutoRun").toString(), QString("1"));
    QtSettingsStore store(Ini());
    QCOMPARE(settings::ReadPortAddr(store), QString("&H278"));
    QCOMPARE(settings::ReadFileDir(store), QString("/x/程序.hex"));
    QCOMPARE(settings::ReadSpeed(store), 0);
    QCOMPARE(settings::ReadOption(store, settings::kAutoVerify), 0);
    QCOMPARE(settings::ReadOption(store, settings::kAutoRun), 1);
}

void SettingsStoreTest::recentFilesKeepOnlySafeEntries_data() {
    QTest::addColumn<QStringList>("stored");  // RecentFile1, RecentFile2, ...
    QTest::addColumn<QStringList>("read");
    QTest::newRow("in order") << QStringList{"/a/1.hex", "/b/2.hex"}
                              << QStringList{"/a/1.hex", "/b/2.hex"};
    QTest::newRow("gaps skipped") << QStringList{"", "/b/2.hex", "", "/d/4.hex"}
                                  << QStringList{"/b/2.hex", "/d/4.hex"};
    QTest::newRow("each once") << QStringList{"/a/1.hex", "/a/1.hex", "/c/3.hex"}
                               << QStringList{"/a/1.hex", "/c/3.hex"};
    QTest::newRow("relative paths dropped")
        << QStringList{"a.hex", "../b.hex", "/c/3.hex"} << QStringList{"/c/3.hex"};
    QTest::newRow("control characters dropped")
        << QStringList{"/a/1.hex\n/etc/passwd", QString("/b/\x01.hex"), "/c/3.hex"}
        << QStringList{"/c/3.hex"};
    QTest::newRow("very long path dropped")
        << QStringList{"/" + QString(5000, 'x'), "/中文/程序 1.hex"}
        << QStringList{"/中文/程序 1.hex"};
}

void SettingsStoreTest::recentFilesKeepOnlySafeEntries() {
    QFETCH(QStringList, stored);
    QFETCH(QStringList, read);
    test::CallLog log;
    test::RecordingStore store(log);
    for (int i = 0; i < stored.size(); ++i)
        store.values[QStringLiteral("RecentFile%1").arg(i + 1)] = stored[i];
    QCOMPARE(settings::ReadRecentFiles(store), read);
    // Four slots are read, no more.
    const QStringList reads = {"read RecentFile1", "read RecentFile2", "read RecentFile3",
                               "read RecentFile4"};
    QCOMPARE(log, reads);
}

void SettingsStoreTest::recentFilesAreSavedAfterTheFiveAndReadBack() {
    test::CallLog log;
    test::RecordingStore store(log);
    store.values["RecentFile3"] = "/old/3.hex";
    settings::Save(store, {"&H378", "/a/b.hex", 8000, 0, 0}, QStringList{"/a/b.hex", "/c/d.hex"});
    const QStringList expected = {
        "write PortAddr=&H378",       "write FileDir=/a/b.hex", "write Speed=8000",
        "write AutoVerify=0",         "write AutoRun=0",        "write RecentFile1=/a/b.hex",
        "write RecentFile2=/c/d.hex", "write RecentFile3=",     "write RecentFile4="};
    QCOMPARE(log, expected);
    QCOMPARE(settings::ReadRecentFiles(store), (QStringList{"/a/b.hex", "/c/d.hex"}));
}

namespace {

// The lines as one text: "reset|bm|before|after", "-" for none and "" for the default before.
QString LinesText(const ModeLines& lines) {
    auto line = [](const std::optional<PinSpec>& l) {
        return l ? QString::fromStdString(l->Text()) : QStringLiteral("-");
    };
    return line(lines.reset) + '|' + line(lines.bm) + '|' +
           QString::fromStdString(BeforeText(lines.before)) + '|' +
           QString::fromLatin1(AfterText(lines.after));
}

}  // namespace

void SettingsStoreTest::modeLinesAreReadSafely_data() {
    QTest::addColumn<QStringList>("stored");  // ResetPin, BmPin, Before, After; null: absent
    QTest::addColumn<QString>("read");
    const QString absent;
    QTest::newRow("nothing stored") << QStringList{absent, absent, absent, absent} << "-|-||none";
    QTest::newRow("parallel lines")
        << QStringList{"D0", "~D1", "reset", "hold"} << "D0|~D1|reset|hold";
    QTest::newRow("modem lines, a sequence")
        << QStringList{"dtr", "rts", "bm=0,reset=0,10ms,reset=1,50ms", "run"}
        << "dtr|rts|bm=0,reset=0,10ms,reset=1,50ms|run";
    QTest::newRow("GPIO lines by name and number")
        << QStringList{"GPIO17", "~gpiochip0:27", "manual", "none"}
        << "GPIO17|~gpiochip0:27|manual|none";
    QTest::newRow("BM alone") << QStringList{"", "D2", "manual", "none"} << "-|D2|manual|none";
    QTest::newRow("default before") << QStringList{"D0", "D1", "", "reset"} << "D0|D1||reset";
    // Each value the dialog would have refused falls back on its own.
    QTest::newRow("a line that does not parse")
        << QStringList{"D7", "D1", "reset", "none"} << "-|D1||none";
    QTest::newRow("both on one line")
        << QStringList{"dtr", "~dtr", "reset", "reset"} << "-|-||none";
    QTest::newRow("unknown before") << QStringList{"D0", "D1", "soon", "run"} << "D0|D1||run";
    QTest::newRow("broken sequence")
        << QStringList{"D0", "D1", "bm=0,reset=0,10", "run"} << "D0|D1||run";
    QTest::newRow("sequence leaving RESET low")
        << QStringList{"D0", "D1", "bm=0,reset=0,10ms", "run"} << "D0|D1||run";
    QTest::newRow("reset without a RESET line")
        << QStringList{"", "D1", "reset", "none"} << "-|D1||none";
    QTest::newRow("hold without a RESET line")
        << QStringList{"", "D1", "manual", "hold"} << "-|D1|manual|none";
    QTest::newRow("unknown after")
        << QStringList{"D0", "D1", "reset", "later"} << "D0|D1|reset|none";
    QTest::newRow("before and after without a line")
        << QStringList{"", "", "reset", "hold"} << "-|-||none";
    QTest::newRow("junk") << QStringList{"\x01", QString(5000, 'x') + " y", "=,=", "\n"}
                          << "-|-||none";
}

void SettingsStoreTest::modeLinesAreReadSafely() {
    QFETCH(QStringList, stored);
    QFETCH(QString, read);
    test::CallLog log;
    test::RecordingStore store(log);
    const char* keys[] = {settings::kResetPin, settings::kBmPin, settings::kBefore,
                          settings::kAfter};
    for (int i = 0; i < 4; ++i) {
        if (!stored[i].isNull())
            store.values[keys[i]] = stored[i];
    }
    QCOMPARE(LinesText(settings::ReadModeLines(store)), read);
}

void SettingsStoreTest::extrasAreSavedLastAndReadBack_data() {
    QTest::addColumn<QString>("lines");  // as LinesText gives them
    QTest::newRow("none") << "-|-||none";
    QTest::newRow("parallel") << "~D5|D0|manual|reset";
    QTest::newRow("serial sequence") << "rts|~dtr|bm=0,reset=0,20ms,reset=1,1000ms|hold";
    QTest::newRow("GPIO") << "gpiochip2:4|PA10||run";
}

void SettingsStoreTest::extrasAreSavedLastAndReadBack() {
    QFETCH(QString, lines);
    const QStringList parts = lines.split('|');
    ModeLines saved;
    if (parts[0] != "-")
        saved.reset = ParsePinSpec(parts[0].toStdString()).value;
    if (parts[1] != "-")
        saved.bm = ParsePinSpec(parts[1].toStdString()).value;
    if (!parts[2].isEmpty())
        saved.before = ParseBefore(parts[2].toStdString()).value;
    saved.after = *ParseAfter(parts[3].toStdString()).value;
    QCOMPARE(LinesText(saved), lines);

    test::CallLog log;
    test::RecordingStore store(log);
    settings::Save(store, {"/dev/ttyUSB0", "/a/b.hex", 8000, 0, 0}, std::nullopt, {115200, saved});
    const QString before = saved.Any() ? parts[2] : QString();
    const QString after = saved.Any() ? parts[3] : QString();
    const QStringList expected = {"write PortAddr=/dev/ttyUSB0",
                                  "write FileDir=/a/b.hex",
                                  "write Speed=8000",
                                  "write AutoVerify=0",
                                  "write AutoRun=0",
                                  "write Baud=115200",
                                  "write ResetPin=" + (saved.reset ? parts[0] : QString()),
                                  "write BmPin=" + (saved.bm ? parts[1] : QString()),
                                  "write Before=" + before,
                                  "write After=" + after};
    QCOMPARE(log, expected);
    QCOMPARE(settings::ReadBaud(store), 115200u);
    QCOMPARE(LinesText(settings::ReadModeLines(store)), lines);
    QCOMPARE(settings::ReadPortAddr(store), QString("/dev/ttyUSB0"));
}

QTEST_MAIN(SettingsStoreTest)
#include "SettingsStoreTest.moc"
