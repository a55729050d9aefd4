// SPDX-License-Identifier: GPL-2.0-or-later
// Help ▸ check the connection: the doctor's report of the chosen port in a window whose text
// can be copied, in the chosen language.

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QPushButton>
#include <QtTest/QtTest>

#include <QLabel>
#include <cstdlib>
#include "base/Clock.h"
#include "console/Text.h"
#include "ports/PortRegistry.h"
#include "ui/DoctorWindow.h"
#include "ui/Form1.h"
#include "ui/UiTestSupport.h"

using namespace pelicoro;
using namespace pelicoro::test;

namespace {

// The window on the simulated PC, as pelicoro --simulate runs it; its board reads the fault
// hook when the port is opened.
struct Fixture {
    CallLog log;
    SystemClock clock;
    RecordingStore store{log};
    std::vector<Message> messages;
    ui::Form1 window{[](const PortRequest& chosen, Clock& port_clock) {
                         PortRequest request = chosen;
                         request.simulate = true;
                         return OpenPort(request, port_clock);
                     },
                     NoAdapters, clock, store};

    Fixture() { RecordMessages(window, messages); }
    QString Check() {
        window.findChild<QAction*>(QStringLiteral("CheckConnection"))->trigger();
        ui::DoctorWindow* report = window.DoctorWin();
        return report != nullptr ? report->Text() : QString();
    }
};

}  // namespace

class DoctorWindowTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() {
        unsetenv("PELICORO_SIM_FAULTS");
        UnloadCatalogue();
    }

    void theHelpEntryShowsTheChecksOfTheChosenPort() {
        Fixture f;
        QVERIFY(f.window.Load());
        f.window.show();
        const QString text = f.Check();
        QVERIFY2(text.contains(QStringLiteral("[正常] 两条线都放开：SCL 为高，SDA 为高")),
                 qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("[正常] 芯片回答了识别请求：ADuC7026")),
                 qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("所有检查都通过了。")));
        QVERIFY(!text.contains(QStringLiteral("[故障]")));
        QVERIFY(f.window.DoctorWin()->isVisible());
        // The port works for the next command as before.
        f.window.findChild<QPushButton*>(QStringLiteral("ReadID"))->click();
        QVERIFY2(f.window.findChild<QLabel*>(QStringLiteral("Status"))
                     ->text()
                     .contains(QStringLiteral("ADuC7026")),
                 qPrintable(f.window.findChild<QLabel*>(QStringLiteral("Status"))->text()));
        QVERIFY(f.messages.empty());
    }

    void aWireFaultIsNamedInTheChosenLanguageAndCanBeCopied() {
        QCOMPARE(setenv("PELICORO_SIM_FAULTS", "sda_stuck_low=1", 1), 0);
        QCOMPARE(QString::fromStdString(LoadCatalogue(PELICORO_ENGLISH_MO)), QString());
        Fixture f;
        QVERIFY(f.window.Load());
        const QString text = f.Check();
        QVERIFY2(text.contains(QStringLiteral("[fault] Both lines released: SCL high, SDA low")),
                 qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Something holds SDA low")), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("[skipped]")));
        f.window.DoctorWin()->findChild<QPushButton*>(QStringLiteral("Copy"))->click();
        QCOMPARE(QApplication::clipboard()->text(), text);
    }

    void theSameWindowShowsTheNextReport() {
        Fixture f;
        QVERIFY(f.window.Load());
        f.Check();
        QPointer<ui::DoctorWindow> first = f.window.DoctorWin();
        QVERIFY(first != nullptr);
        f.Check();
        QCOMPARE(f.window.DoctorWin(), first.data());
        first->close();
        QTRY_VERIFY(first.isNull());
    }
};

QTEST_MAIN(DoctorWindowTest)
#include "DoctorWindowTest.moc"
