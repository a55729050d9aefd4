// SPDX-License-Identifier: GPL-2.0-or-later
// Start-up and shutdown of the main window, against a port driver and a settings store that
// log every call into one list, so the whole order across both is checked.

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QWindow>
#include <QtTest>

#include "base/Clock.h"
#include "link/BusSpeed.h"
#include "ui/Form1.h"
#include "ui/SettingsStore.h"
#include "ui/UiTestSupport.h"

using namespace pelicoro;
using namespace pelicoro::test;

namespace {

// The five settings, the recent files, then what the port is opened with: the baud rate and
// the two download-mode lines (before and after are read only when a line is stored).
const QStringList kSettingsReads = {"read FileDir",     "read PortAddr",    "read Speed",
                                    "read AutoVerify",  "read AutoRun",     "read RecentFile1",
                                    "read RecentFile2", "read RecentFile3", "read RecentFile4",
                                    "read Baud",        "read ResetPin",    "read BmPin"};

// The driver calls of start-up on a port whose registers read back 0: control 15, then SCL
// and SDA released (each a read of the data register and a write of it with its bit clear).
QStringList StartCalls(const QString& data, const QString& control) {
    return {"init",
            "set " + control + "=15/1",
            "get " + data + "/1",
            "set " + data + "=0/1",
            "get " + data + "/1",
            "set " + data + "=0/1"};
}

// The bus speed estimate's timing after start-up, on released lines: line steps that
// write the data register's value back (a read and a write each), samples of the status
// register, and the line steps with a long wait.
QStringList MeasureCalls(const QString& data, const QString& status) {
    QStringList calls;
    for (int i = 0; i < kMeasuredSteps; ++i)
        calls << "get " + data + "/1"
              << "set " + data + "=0/1";
    for (int i = 0; i < kMeasuredSamples; ++i)
        calls << "get " + status + "/1";
    for (int i = 0; i < kMeasuredLongSteps; ++i)
        calls << "get " + data + "/1"
              << "set " + data + "=0/1";
    return calls;
}

QStringList StopCalls(const QString& data, const QString& control) {
    return {"set " + control + "=196/1", "set " + data + "=255/1", "shutdown"};
}

QStringList SaveCalls(const QString& port, const QString& dir, const QString& speed,
                      const QString& verify, const QString& run) {
    return {"write PortAddr=" + port, "write FileDir=" + dir, "write Speed=" + speed,
            "write AutoVerify=" + verify, "write AutoRun=" + run};
}

struct Fixture {
    CallLog log;
    RecordingDriver driver{log};
    VirtualClock clock;
    RecordingStore store{log};
    std::vector<Message> messages;
    std::unique_ptr<ui::Form1> window;

    Fixture() { Make(); }
    void Make() {
        window = std::make_unique<ui::Form1>(ParallelPortOn(driver), NoAdapters, clock, store);
        RecordMessages(*window, messages, &log);
    }
    template <class T>
    T* Find(const char* name) const {
        return window->findChild<T*>(QString::fromLatin1(name));
    }
};

}  // namespace

class StartupShutdownTest : public QObject {
    Q_OBJECT

private slots:
    void orderOfStartupAndShutdown_data();
    void orderOfStartupAndShutdown();
    void firstRunDefaults();
    void storedValuesReachTheControls();
    void driverThatDoesNotStart_data();
    void driverThatDoesNotStart();
    void failedControlWriteIsReportedAndStartupGoesOn();
    void portFailureWhileReleasingTheLinesCloses();
    void everyWayOfClosingRunsTheSameShutdown_data();
    void everyWayOfClosingRunsTheSameShutdown();
    void shutdownSavesWhatTheUserChose();
    void shutdownRunsOnce();
};

void StartupShutdownTest::orderOfStartupAndShutdown_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("savedPort");
    QTest::newRow("nothing stored: LPT1") << QString() << "0x378"
                                          << "0x37A"
                                          << "0x379"
                                          << "&H378";
    QTest::newRow("&H278: LPT2") << "&H278"
                                 << "0x278"
                                 << "0x27A"
                                 << "0x279"
                                 << "&H278";
    QTest::newRow("&H3BC: LPT3") << "&H3BC"
                                 << "0x3BC"
                                 << "0x3BE"
                                 << "0x3BD"
                                 << "&H3BC";
    // Only the three known ports are ever addressed.
    QTest::newRow("unknown address falls back") << "&H2F8"
                                                << "0x378"
                                                << "0x37A"
                                                << "0x379"
                                                << "&H378";
}

void StartupShutdownTest::orderOfStartupAndShutdown() {
    QFETCH(QString, stored);
    QFETCH(QString, data);
    QFETCH(QString, control);
    QFETCH(QString, status);
    QFETCH(QString, savedPort);
    Fixture f;
    if (!stored.isNull())
        f.store.values["PortAddr"] = stored;
    f.store.values["FileDir"] = "/tmp/a.hex";

    QVERIFY(f.window->Load());
    // Once the port is started and its lines released, the bus costs are timed for the
    // speed estimate: those accesses come last.
    const QStringList measured = MeasureCalls(data, status);
    QCOMPARE(std::uint64_t(measured.size()), kMeasuredPortAccesses);
    const QStringList started = kSettingsReads + StartCalls(data, control) + measured;
    QCOMPARE(f.log, started);
    QVERIFY(f.messages.empty());

    f.log.clear();
    QVERIFY(f.window->close());
    const QStringList stopped =
        StopCalls(data, control) + SaveCalls(savedPort, "/tmp/a.hex", "8000", "0", "0");
    QCOMPARE(f.log, stopped);
    QVERIFY(f.window->Unloaded());
}

void StartupShutdownTest::firstRunDefaults() {
    Fixture f;
    QVERIFY(f.window->Load());
    // No file named yet: an empty field (the program's own folder is no HEX file).
    QCOMPARE(f.Find<QLineEdit>("FileDir")->text(), QString());
    QCOMPARE(f.Find<QComboBox>("Combo1")->currentText(), QString("378H(LPT1)"));
    QCOMPARE(f.window->PortAddr(), QString("&H378"));
    QVERIFY(f.Find<QAction>("LPT1")->isChecked());
    QVERIFY(!f.Find<QAction>("LPT2")->isChecked());
    QVERIFY(!f.Find<QAction>("LPT3")->isChecked());
    QCOMPARE(f.Find<QSlider>("Speed")->value(), 8000);
    QVERIFY(!f.Find<QCheckBox>("Check1")->isChecked());
    QVERIFY(!f.Find<QCheckBox>("Check2")->isChecked());
    QVERIFY(!f.Find<QAction>("AutoVerify")->isChecked());
    QVERIFY(!f.Find<QAction>("AutoRun")->isChecked());
    auto* timer = f.window->findChild<QTimer*>("Timer1");
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 500);
    QVERIFY(!f.window->Panel("time")->text().isEmpty());
}

void StartupShutdownTest::storedValuesReachTheControls() {
    Fixture f;
    f.store.values = {{"FileDir", "/data/prog.hex"},
                      {"PortAddr", "&H278"},
                      {"Speed", "1234"},
                      {"AutoVerify", "1"},
                      {"AutoRun", "1"}};
    QVERIFY(f.window->Load());
    QCOMPARE(f.Find<QLineEdit>("FileDir")->text(), QString("/data/prog.hex"));
    QCOMPARE(f.Find<QComboBox>("Combo1")->currentText(), QString("278H(LPT2)"));
    QVERIFY(!f.Find<QAction>("LPT1")->isChecked());
    QVERIFY(f.Find<QAction>("LPT2")->isChecked());
    QCOMPARE(f.Find<QSlider>("Speed")->value(), 1234);
    // The menu marks follow the boxes as soon as the window is shown.
    QVERIFY(f.Find<QCheckBox>("Check1")->isChecked());
    QVERIFY(f.Find<QAction>("AutoVerify")->isChecked());
    QVERIFY(f.Find<QCheckBox>("Check2")->isChecked());
    QVERIFY(f.Find<QAction>("AutoRun")->isChecked());
}

void StartupShutdownTest::driverThatDoesNotStart_data() {
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("line");
    QTest::newRow("with a reason")
        << "/dev/parport0: permission denied (join group lp)"
        << "初始化并口失败！\n"
           "/dev/parport0: permission denied (join group lp)"
        << "并口不可用：/dev/parport0: permission denied (join group lp)";
    QTest::newRow("without a reason") << ""
                                      << "初始化并口失败！"
                                      << "初始化并口失败！";
}

// No usable port at all: the window opens anyway and says why, once; each command then
// tries the port again and fails with the same reason, sending nothing.
void StartupShutdownTest::driverThatDoesNotStart() {
    QFETCH(QString, reason);
    QFETCH(QString, text);
    QFETCH(QString, line);
    Fixture f;
    f.driver.init_ok = false;
    f.driver.reason = reason.toStdString();

    QVERIFY(f.window->Load());
    QVERIFY(!f.window->Unloaded());
    QVERIFY(!f.window->PortStarted());
    QCOMPARE(f.messages.size(), std::size_t{1});
    QCOMPARE(f.messages[0].text, text);
    QCOMPARE(f.messages[0].title, QString("并口错误"));
    QCOMPARE(f.messages[0].icon, MessageIcon::Error);
    QCOMPARE(f.Find<QLabel>("Status")->text(), line);
    QCOMPARE(f.log, kSettingsReads + QStringList({"init", "message 并口错误"}));
    f.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));

    // A command: the port is tried again, still refuses, and the command says why.
    f.log.clear();
    QTest::mouseClick(f.Find<QPushButton>("ReadID"), Qt::LeftButton);
    QCOMPARE(f.log, (QStringList{"init", "message 并口错误"}));
    QCOMPARE(f.messages.size(), std::size_t{2});
    QCOMPARE(f.messages[1].text, text);
    QCOMPARE(f.Find<QLabel>("Status")->text(), line);
    for (const char* b : {"DownLoad", "OpenFile", "Run", "ReadID", "Verify"})
        QVERIFY(f.Find<QPushButton>(b)->isEnabled());

    // Another port is chosen and the driver now starts: that port is the one opened, and the
    // command runs on it.
    f.Find<QAction>("LPT2")->trigger();
    f.driver.init_ok = true;
    f.log.clear();
    QTest::mouseClick(f.Find<QPushButton>("ReadID"), Qt::LeftButton);
    QVERIFY(f.window->PortStarted());
    QCOMPARE(f.driver.preferred, 0x278);
    QCOMPARE(f.log.mid(0, 6), StartCalls("0x278", "0x27A"));
    QCOMPARE(f.messages.size(), std::size_t{2});
    QCOMPARE(f.Find<QLabel>("Status")->text(),
             QString("读取芯片ID错误。请按开发板上的复位键后再试。"));

    // Shutdown as always.
    f.log.clear();
    QVERIFY(f.window->close());
    QCOMPARE(f.log, StopCalls("0x278", "0x27A") + SaveCalls("&H278", "", "8000", "0", "0"));
}

void StartupShutdownTest::failedControlWriteIsReportedAndStartupGoesOn() {
    Fixture f;
    f.driver.fail_write = 1;
    QVERIFY(f.window->Load());
    const QStringList expected = kSettingsReads + StartCalls("0x378", "0x37A") +
                                 QStringList{"message 错误"} + MeasureCalls("0x378", "0x379");
    QCOMPARE(f.log, expected);
    QCOMPARE(f.messages.size(), std::size_t{1});
    QCOMPARE(f.messages[0].text, QString("并口错误！"));
    QCOMPARE(f.messages[0].icon, MessageIcon::Error);
    QVERIFY(!f.window->Unloaded());
}

void StartupShutdownTest::portFailureWhileReleasingTheLinesCloses() {
    Fixture f;
    f.driver.fail_read = 1;  // SclHigh cannot read the data register
    QVERIFY(!f.window->Load());
    QVERIFY(f.window->Unloaded());
    QCOMPARE(f.messages.size(), std::size_t{1});
    QCOMPARE(f.messages[0].text, QString("并口错误！程序被迫关闭"));
    QCOMPARE(f.messages[0].title, QString("错误"));
    QCOMPARE(f.messages[0].icon, MessageIcon::Error);
    // Nothing after the failed read: not SdaHigh, not the "并口错误！" message.
    const QStringList expected =
        kSettingsReads + QStringList{"init", "set 0x37A=15/1", "get 0x378/1", "message 错误"} +
        StopCalls("0x378", "0x37A") + SaveCalls("&H378", QString(), "8000", "0", "0");
    QCOMPARE(f.log, expected);
}

void StartupShutdownTest::everyWayOfClosingRunsTheSameShutdown_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("Close button") << "Close";
    QTest::newRow("Exit menu item") << "Exit";
    QTest::newRow("close box") << "box";
}

void StartupShutdownTest::everyWayOfClosingRunsTheSameShutdown() {
    QFETCH(QString, how);
    Fixture f;
    f.store.values["FileDir"] = "x.hex";
    QVERIFY(f.window->Load());
    f.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    QSignalSpy unloaded(f.window.get(), &ui::Form1::unloaded);
    f.log.clear();

    if (how == "Close") {
        QTest::mouseClick(f.Find<QPushButton>("Close"), Qt::LeftButton);
    } else if (how == "Exit") {
        f.Find<QAction>("Exit")->trigger();
    } else {
        // What the window system's close box does.
        QVERIFY(f.window->windowHandle()->close());
    }
    QCOMPARE(unloaded.count(), 1);
    QVERIFY(!f.window->isVisible());
    const QStringList expected =
        StopCalls("0x378", "0x37A") + SaveCalls("&H378", "x.hex", "8000", "0", "0");
    QCOMPARE(f.log, expected);
}

void StartupShutdownTest::shutdownSavesWhatTheUserChose() {
    Fixture f;
    QVERIFY(f.window->Load());
    f.log.clear();
    auto* combo = f.Find<QComboBox>("Combo1");
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_End);  // the user picks "3BCH(LPT3)"
    QCOMPARE(combo->currentText(), QString("3BCH(LPT3)"));
    f.Find<QSlider>("Speed")->setValue(4321);
    QTest::mouseClick(f.Find<QCheckBox>("Check2"), Qt::LeftButton);
    f.Find<QLineEdit>("FileDir")->setText("/home/u/fw.hex");
    // Choosing a port sends nothing to either port.
    QVERIFY(f.log.isEmpty());

    QVERIFY(f.window->close());
    // The resting state goes to the port chosen last, not the one started.
    const QStringList expected =
        StopCalls("0x3BC", "0x3BE") + SaveCalls("&H3BC", "/home/u/fw.hex", "4321", "0", "1");
    QCOMPARE(f.log, expected);
}

void StartupShutdownTest::shutdownRunsOnce() {
    Fixture f;
    QVERIFY(f.window->Load());
    QVERIFY(f.window->close());
    const int calls = f.log.size();
    f.window->Unload();
    f.window->close();
    QCOMPARE(f.log.size(), calls);
}

QTEST_MAIN(StartupShutdownTest)
#include "StartupShutdownTest.moc"
