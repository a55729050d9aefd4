// SPDX-License-Identifier: GPL-2.0-or-later
// The port list is read again when the port list or the port menu opens: adapters plugged in
// while the window runs show up, and the choice stays.

#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QtTest>

#include "base/Clock.h"
#include "ui/Form1.h"
#include "ui/UiTestSupport.h"

using namespace pelicoro;
using namespace pelicoro::test;

namespace {

struct Fixture {
    CallLog log;
    RecordingDriver driver{log};
    VirtualClock clock;
    RecordingStore store{log};
    std::vector<Message> messages;
    std::vector<PortListing> listed = NoAdapters();
    int listings = 0;
    // An adapter cannot be opened here: the window says why, and keeps the choice.
    ui::Form1 window{[this](const PortRequest& request, Clock& link_clock) {
                         if (request.port.starts_with("/dev/"))
                             return PortOpening(NoSuchPort(request.port));
                         return ParallelPortOn(driver)(request, link_clock);
                     },
                     [this] {
                         ++listings;
                         return listed;
                     },
                     clock, store};

    explicit Fixture(const QString& port) {
        store.values = {{"PortAddr", port}};
        RecordMessages(window, messages);
    }
    QComboBox* Combo() const { return window.findChild<QComboBox*>("Combo1"); }
    QStringList Items() const {
        QStringList out;
        for (int i = 0; i < Combo()->count(); ++i)
            out << Combo()->itemText(i);
        return out;
    }
    QStringList MenuPorts() const {
        QStringList out;
        for (QAction* a : window.findChild<QMenu*>("PortSelect")->actions())
            out << a->objectName() + (a->isChecked() ? "*" : "");
        return out;
    }
    void Plug(const std::vector<std::string>& adapters) {
        listed = NoAdapters();
        for (const std::string& a : adapters)
            listed.push_back({a, "I2C adapter: " + a});
    }
};

enum class Opening { Combo, Menu };

void Open(Fixture& f, Opening how) {
    if (how == Opening::Combo) {
        f.Combo()->showPopup();
        f.Combo()->hidePopup();
    } else {
        QMenu* menu = f.window.findChild<QMenu*>("PortSelect");
        menu->popup(QPoint(0, 0));
        menu->hide();
    }
}

}  // namespace

class PortListRefreshTest : public QObject {
    Q_OBJECT

private slots:
    void adaptersPluggedInShowUp_data();
    void adaptersPluggedInShowUp();
    void theChosenAdapterStays_data();
    void theChosenAdapterStays();
};

void PortListRefreshTest::adaptersPluggedInShowUp_data() {
    QTest::addColumn<int>("how");
    QTest::newRow("the list opens") << int(Opening::Combo);
    QTest::newRow("the port menu opens") << int(Opening::Menu);
}

void PortListRefreshTest::adaptersPluggedInShowUp() {
    QFETCH(int, how);
    Fixture f("&H278");
    QVERIFY(f.window.Load());
    const QStringList lpt = {"378H(LPT1)", "278H(LPT2)", "3BCH(LPT3)"};
    QCOMPARE(f.Items(), lpt);
    f.Plug({"/dev/i2c-7", "/dev/i2c-2"});
    const int before = f.listings;
    Open(f, Opening(how));
    QVERIFY(f.listings > before);
    QCOMPARE(f.Items(), (lpt + QStringList{"/dev/i2c-7", "/dev/i2c-2"}));
    QCOMPARE(f.Combo()->currentText(), QString("278H(LPT2)"));
    QCOMPARE(f.MenuPorts(), (QStringList{"LPT1", "LPT2*", "LPT3", "/dev/i2c-7", "/dev/i2c-2"}));
    QCOMPARE(f.Combo()->itemData(3, Qt::ToolTipRole).toString(),
             QString("I2C adapter: /dev/i2c-7"));

    // Unplugged again: gone from both; the parallel port chosen is untouched.
    f.Plug({"/dev/i2c-2"});
    Open(f, Opening(how));
    QCOMPARE(f.Items(), (lpt + QStringList{"/dev/i2c-2"}));
    QCOMPARE(f.MenuPorts(), (QStringList{"LPT1", "LPT2*", "LPT3", "/dev/i2c-2"}));
    QCOMPARE(f.window.PortAddr(), QString("&H278"));

    // A new item works as one listed at start-up.
    f.window.findChild<QAction*>("/dev/i2c-2")->trigger();
    QCOMPARE(f.window.PortAddr(), QString("/dev/i2c-2"));
    QCOMPARE(f.Combo()->currentText(), QString("/dev/i2c-2"));
}

// The adapter chosen stays chosen whatever the list says, as at start-up: when it is gone,
// the window still names it, so that a command says why it cannot be used.
void PortListRefreshTest::theChosenAdapterStays_data() {
    QTest::addColumn<int>("how");
    QTest::newRow("the list opens") << int(Opening::Combo);
    QTest::newRow("the port menu opens") << int(Opening::Menu);
}

void PortListRefreshTest::theChosenAdapterStays() {
    QFETCH(int, how);
    Fixture f("/dev/i2c-3");
    f.Plug({"/dev/i2c-3"});
    f.window.Load();
    QCOMPARE(f.Combo()->currentText(), QString("/dev/i2c-3"));
    f.Plug({"/dev/i2c-5", "/dev/i2c-3"});
    Open(f, Opening(how));
    QCOMPARE(f.Combo()->currentText(), QString("/dev/i2c-3"));
    QCOMPARE(f.MenuPorts(), (QStringList{"LPT1", "LPT2", "LPT3", "/dev/i2c-5", "/dev/i2c-3*"}));
    f.Plug({"/dev/i2c-5"});
    Open(f, Opening(how));
    QCOMPARE(f.Combo()->currentText(), QString("/dev/i2c-3"));
    QCOMPARE(f.MenuPorts(), (QStringList{"LPT1", "LPT2", "LPT3", "/dev/i2c-5", "/dev/i2c-3*"}));
    QCOMPARE(f.window.PortAddr(), QString("/dev/i2c-3"));
}

QTEST_MAIN(PortListRefreshTest)
#include "PortListRefreshTest.moc"
