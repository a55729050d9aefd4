// SPDX-License-Identifier: GPL-2.0-or-later
// A settings file that holds garbage: the window starts on the safe values, sends no port
// write anywhere but the three known ports, and writes sound values back at shutdown.

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QtTest>

#include "base/Clock.h"
#include "ui/Form1.h"
#include "ui/SettingsStore.h"
#include "ui/UiTestSupport.h"

using namespace pelicoro;
using namespace pelicoro::test;

class DamagedSettingsTest : public QObject {
    Q_OBJECT

private slots:
    void startsSafeAndSavesSoundValues_data();
    void startsSafeAndSavesSoundValues();
};

void DamagedSettingsTest::startsSafeAndSavesSoundValues_data() {
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("port");  // what the window must start on
    QTest::addColumn<int>("speed");
    QTest::addColumn<bool>("verify");
    QTest::addColumn<bool>("run");

    QTest::newRow("binary junk") << QByteArray("\x00\xFF\xFE[settings\x01\x02=\n\xC3\x28", 14)
                                 << "&H378" << 8000 << false << false;
    QTest::newRow("empty values")
        << QByteArray("[settings]\nFileDir=\nPortAddr=\nSpeed=\nAutoVerify=\nAutoRun=\n") << "&H378"
        << 8000 << false << false;
    QTest::newRow("huge numbers") << QByteArray(
                                         "[settings]\nPortAddr=&H278\nSpeed=99999999999999999999\n"
                                         "AutoVerify=4294967297\nAutoRun=-65535\n")
                                  << "&H278" << 8000 << false << false;
    QTest::newRow("another I/O address")
        << QByteArray("[settings]\nPortAddr=&H3F8\nSpeed=100\nAutoVerify=1\nAutoRun=1\n") << "&H378"
        << 100 << true << true;
    QTest::newRow("port address as a number")
        << QByteArray("[settings]\nPortAddr=0\nSpeed=-1\nAutoRun=1\n") << "&H378" << 8000 << false
        << true;
    // A node that is no serial port, a rate and lines that do not parse: the port list's
    // first port, at the default rate, with no line.
    QTest::newRow("a disk for a serial port") << QByteArray(
                                                     "[settings]\nPortAddr=/dev/sda\nBaud=-1\n"
                                                     "ResetPin=D7\nBmPin=~~dtr\nBefore=now\n"
                                                     "After=later\nAutoRun=1\n")
                                              << "&H378" << 8000 << false << true;
    QTest::newRow("a line far too long") << (QByteArray("[settings]\nPortAddr=&H3BC\nFileDir=") +
                                             QByteArray(200000, 'x') + QByteArray("\nSpeed=0x10\n"))
                                         << "&H3BC" << 8000 << false << false;
}

void DamagedSettingsTest::startsSafeAndSavesSoundValues() {
    QFETCH(QByteArray, contents);
    QFETCH(QString, port);
    QFETCH(int, speed);
    QFETCH(bool, verify);
    QFETCH(bool, run);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString ini = dir.filePath("Pelicoro.ini");
    {
        QFile file(ini);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }

    CallLog log;
    RecordingDriver driver(log);
    VirtualClock clock;
    std::vector<Message> messages;
    {
        ui::QtSettingsStore store(ini);
        ui::Form1 window(ParallelPortOn(driver), NoAdapters, clock, store);
        RecordMessages(window, messages, &log);
        QVERIFY(window.Load());
        QCOMPARE(window.PortAddr(), port);
        QCOMPARE(window.findChild<QSlider*>("Speed")->value(), speed);
        QCOMPARE(window.findChild<QCheckBox*>("Check1")->isChecked(), verify);
        QCOMPARE(window.findChild<QCheckBox*>("Check2")->isChecked(), run);
        QCOMPARE(window.Baud(), 9600u);
        QVERIFY(!window.OpenedRequest().pins.Any());
        QVERIFY(window.close());
    }
    QVERIFY(messages.empty());

    // Every port the driver was told to touch belongs to the port the window started on.
    const std::uint32_t base = port == "&H278" ? 0x278 : port == "&H3BC" ? 0x3BC : 0x378;
    for (const QString& call : log) {
        if (!call.startsWith("set ") && !call.startsWith("get "))
            continue;
        const QString number = call.mid(4).section(QRegularExpression("[=/]"), 0, 0);
        bool ok = false;
        const std::uint32_t address = number.mid(2).toUInt(&ok, 16);
        QVERIFY2(ok, qPrintable(call));
        QVERIFY2(address >= base && address <= base + 2, qPrintable(call));
    }

    QSettings saved(ini, QSettings::IniFormat);
    QCOMPARE(saved.value("settings/PortAddr").toString(), port);
    bool ok = false;
    const int saved_speed = saved.value("settings/Speed").toString().toInt(&ok);
    QVERIFY(ok);
    QCOMPARE(saved_speed, speed);
    QCOMPARE(saved.value("settings/AutoVerify").toString(), QString(verify ? "1" : "0"));
    QCOMPARE(saved.value("settings/AutoRun").toString(), QString(run ? "1" : "0"));
    QVERIFY(saved.contains("settings/FileDir"));
}

QTEST_MAIN(DamagedSettingsTest)
#include "DamagedSettingsTest.moc"
