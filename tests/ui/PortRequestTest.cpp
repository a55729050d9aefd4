// SPDX-License-Identifier: GPL-2.0-or-later
// What the window opens its port with: a serial port's baud rate (its choice in the slider's
// place, stored, typed in) and the download-mode lines its dialog set (stored, and the port
// opened again when they change), on the simulated ports.

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QtTest>

#include "base/Clock.h"
#include "ui/DownloadModeDialog.h"
#include "ui/Form1.h"
#include "ui/ProductionPanel.h"
#include "ui/UiTestSupport.h"

using namespace pelicoro;
using namespace pelicoro::test;

namespace {

constexpr const char* kSerial = "/dev/ttyUSB0";

// The window on the simulated PC's ports (its parallel ports, I2C adapter and serial port),
// every request it opens a port with kept.
struct Fixture {
    CallLog log;
    SystemClock clock;
    RecordingStore store{log};
    std::vector<Message> messages;
    std::vector<PortRequest> opened;
    std::unique_ptr<ui::Form1> window;

    explicit Fixture(const QMap<QString, QString>& values) {
        store.values = values;
        Make();
    }
    // Another run on the same store.
    void Make() {
        window.reset();
        opened.clear();
        window = std::make_unique<ui::Form1>(
            [this](const PortRequest& request, Clock& link_clock) {
                opened.push_back(request);
                PortRequest simulated = request;
                simulated.simulate = true;
                return OpenPort(simulated, link_clock);
            },
            [] { return ListPorts(true); }, clock, store);
        RecordMessages(*window, messages);
    }
    template <class T>
    T* Find(const QString& name) const {
        T* found = window->findChild<T*>(name);
        if (found == nullptr)
            qFatal("no control %s", qPrintable(name));
        return found;
    }
    void ChoosePort(const QString& item) { Find<QAction>(item)->trigger(); }
    // Types a rate into the baud choice and presses Return, as a user does.
    void TypeBaud(const QString& text) {
        QLineEdit* edit = Find<QComboBox>("Baud")->lineEdit();
        edit->selectAll();
        edit->del();
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
    }
    QStringList Writes(const QString& key) const {
        return log.filter(QRegularExpression("^write " + key + "="));
    }
};

// A request's lines as one text: "reset|bm|before|after", "-" for none.
QString PinsText(const PinRequest& pins) {
    auto line = [](const std::optional<PinSpec>& l) {
        return l ? QString::fromStdString(l->Text()) : QStringLiteral("-");
    };
    return line(pins.reset) + '|' + line(pins.bm) + '|' +
           QString::fromStdString(ui::BeforeText(pins.before)) + '|' +
           QString::fromLatin1(AfterText(pins.after));
}

}  // namespace

class PortRequestTest : public QObject {
    Q_OBJECT

private slots:
    void baudChoiceOnlyForASerialPort_data();
    void baudChoiceOnlyForASerialPort();
    void storedBaudOpensThePort_data();
    void storedBaudOpensThePort();
    void aRateChosenOpensThePortAtIt();
    void storedLinesGoIntoTheRequest_data();
    void storedLinesGoIntoTheRequest();
    void theDialogsLinesOpenThePortAgain();
    void autoRunIsTheAfterChoiceRunWithLines();
    void aBoardRunningItsProgramIsDownloadedThroughItsLines_data();
    void aBoardRunningItsProgramIsDownloadedThroughItsLines();
    void productionWithLinesNeedsNoHand();
};

void PortRequestTest::baudChoiceOnlyForASerialPort_data() {
    QTest::addColumn<QString>("port");  // stored
    QTest::addColumn<bool>("baud");     // the baud choice in the slider's place
    QTest::addColumn<bool>("slider");   // usable
    QTest::addColumn<QString>("tip");   // the slider's
    QTest::newRow("parallel port") << "&H378" << false << true << "下载速度选择";
    QTest::newRow("I2C adapter") << "/dev/i2c-3" << false << false
                                 << "I2C 适配器自己决定总线时钟，速度滑块在此不起作用";
    QTest::newRow("serial port") << kSerial << true << false << "";
}

void PortRequestTest::baudChoiceOnlyForASerialPort() {
    QFETCH(QString, port);
    QFETCH(bool, baud);
    QFETCH(bool, slider);
    QFETCH(QString, tip);
    Fixture f({{"PortAddr", port}});
    QVERIFY(f.window->Load());
    f.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    QVERIFY(f.window->PortStarted());
    QCOMPARE(f.window->PortAddr(), port);
    auto* speed = f.Find<QSlider>("Speed");
    auto* choice = f.Find<QComboBox>("Baud");
    auto* label = f.Find<QLabel>("BaudLabel");
    QCOMPARE(choice->isVisible(), baud);
    QCOMPARE(label->isVisible(), baud);
    QCOMPARE(speed->isVisible(), !baud);
    if (!baud) {
        QCOMPARE(speed->isEnabled(), slider);
        QCOMPARE(speed->toolTip(), tip);
    } else {
        // The common rates, 9600 chosen; the two side by side in the slider's frame.
        QStringList rates;
        for (int i = 0; i < choice->count(); ++i)
            rates << choice->itemText(i);
        QCOMPARE(rates, QStringList(
                            {"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"}));
        QCOMPARE(choice->currentText(), QString("9600"));
        QVERIFY(choice->isEnabled() && choice->isEditable());
        QVERIFY(choice->toolTip().contains("波特率"));
        QVERIFY(!label->geometry().intersects(choice->geometry()));
        QVERIFY(f.Find<QWidget>("Frame2")->rect().contains(choice->geometry()));
        QCOMPARE(label->text(), QString("波特率"));
        QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= label->width());
    }

    // Another kind of port swaps them back; and to the serial port again.
    f.ChoosePort(baud ? "LPT1" : kSerial);
    QCOMPARE(choice->isVisible(), !baud);
    QCOMPARE(speed->isVisible(), baud);
    if (!baud)
        QCOMPARE(f.opened.back().port, std::string(kSerial));
    else
        QVERIFY(speed->isEnabled());
}

void PortRequestTest::storedBaudOpensThePort_data() {
    QTest::addColumn<QString>("stored");  // null: nothing stored
    QTest::addColumn<int>("baud");
    QTest::newRow("nothing stored") << QString() << 9600;
    QTest::newRow("115200") << "115200" << 115200;
    QTest::newRow("a rate not listed") << "250000" << 250000;
    QTest::newRow("spaces around") << " 57600" << 57600;
    QTest::newRow("zero") << "0" << 9600;
    QTest::newRow("too high") << "4000001" << 9600;
    QTest::newRow("not a number") << "fast" << 9600;
    QTest::newRow("negative") << "-19200" << 9600;
}

void PortRequestTest::storedBaudOpensThePort() {
    QFETCH(QString, stored);
    QFETCH(int, baud);
    QMap<QString, QString> values = {{"PortAddr", kSerial}};
    if (!stored.isNull())
        values["Baud"] = stored;
    Fixture f(values);
    QVERIFY(f.window->Load());
    QVERIFY(f.window->PortStarted());
    QCOMPARE(f.window->Baud(), std::uint32_t(baud));
    QCOMPARE(f.Find<QComboBox>("Baud")->currentText(), QString::number(baud));
    QCOMPARE(f.opened.size(), std::size_t{1});
    QCOMPARE(f.opened[0].port, std::string(kSerial));
    QCOMPARE(f.opened[0].baud, std::uint32_t(baud));
    QVERIFY(f.messages.empty());
    // Unchanged, the rate is not written: the store keeps what it had.
    QVERIFY(f.window->close());
    QVERIFY(f.Writes("Baud").isEmpty());
    QCOMPARE(f.store.values.value("PortAddr"), QString(kSerial));
}

void PortRequestTest::aRateChosenOpensThePortAtIt() {
    Fixture f({{"PortAddr", kSerial}});
    QVERIFY(f.window->Load());
    f.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    QCOMPARE(f.opened.size(), std::size_t{1});
    auto* choice = f.Find<QComboBox>("Baud");

    // A listed rate, then one typed in: each opens the port again, at that rate.
    f.TypeBaud("57600");
    QCOMPARE(f.opened.size(), std::size_t{2});
    QCOMPARE(f.opened.back().baud, 57600u);
    QVERIFY(f.window->PortStarted());
    f.TypeBaud("250000");
    QCOMPARE(f.opened.size(), std::size_t{3});
    QCOMPARE(f.opened.back().baud, 250000u);
    QCOMPARE(f.window->Baud(), 250000u);
    QVERIFY(f.window->PortStarted());

    // What is no rate is put back and said; the same rate again changes nothing.
    for (const QString& text : {QString("fast"), QString("0"), QString("4000001")}) {
        f.TypeBaud(text);
        QCOMPARE(choice->currentText(), QString("250000"));
        QCOMPARE(f.Find<QLabel>("Status")->text(),
                 QString("波特率是 1 到 4000000 之间的整数，不能是“%1”").arg(text));
    }
    f.TypeBaud("250000");
    QCOMPARE(f.opened.size(), std::size_t{3});
    QCOMPARE(f.window->Baud(), 250000u);
    QVERIFY(f.messages.empty());

    // Kept for the next run, which opens the port at it.
    QVERIFY(f.window->close());
    QCOMPARE(f.Writes("Baud"), QStringList{"write Baud=250000"});
    f.Make();
    QVERIFY(f.window->Load());
    QCOMPARE(f.opened.size(), std::size_t{1});
    QCOMPARE(f.opened[0].baud, 250000u);
    QCOMPARE(f.Find<QComboBox>("Baud")->currentText(), QString("250000"));
}

void PortRequestTest::storedLinesGoIntoTheRequest_data() {
    QTest::addColumn<QString>("port");
    QTest::addColumn<QStringList>("stored");  // ResetPin, BmPin, Before, After, AutoRun
    QTest::addColumn<QString>("pins");        // the request's, as PinsText gives them
    QTest::newRow("no lines") << "&H378" << QStringList{"", "", "", "", "0"} << "-|-|manual|none";
    // As the command line maps --run.
    QTest::newRow("no lines, auto run")
        << "&H378" << QStringList{"", "", "", "", "1"} << "-|-|manual|run";
    QTest::newRow("data bits, built-in reset")
        << "&H278" << QStringList{"D0", "~D1", "", "hold", "0"} << "D0|~D1|reset|hold";
    QTest::newRow("data bits, auto run")
        << "&H378" << QStringList{"D0", "D1", "", "hold", "1"} << "D0|D1|reset|run";
    QTest::newRow("modem lines, a sequence")
        << kSerial << QStringList{"dtr", "~rts", "bm=0,reset=0,10ms,reset=1,50ms", "reset", "0"}
        << "dtr|~rts|bm=0,reset=0,10ms,reset=1,50ms|reset";
    QTest::newRow("BM alone, by hand")
        << kSerial << QStringList{"", "rts", "", "", "0"} << "-|rts|manual|none";
    QTest::newRow("GPIO lines on the adapter")
        << "/dev/i2c-3" << QStringList{"gpiochip0:17", "GPIO27", "manual", "none", "0"}
        << "gpiochip0:17|GPIO27|manual|none";
    QTest::newRow("both on one line")
        << "&H378" << QStringList{"D2", "D2", "reset", "hold", "0"} << "-|-|manual|none";
    QTest::newRow("unparsable lines")
        << kSerial << QStringList{"gpiochip0:", "D9", "reset", "run", "1"} << "-|-|manual|run";
}

void PortRequestTest::storedLinesGoIntoTheRequest() {
    QFETCH(QString, port);
    QFETCH(QStringList, stored);
    QFETCH(QString, pins);
    Fixture f({{"PortAddr", port},
               {"ResetPin", stored[0]},
               {"BmPin", stored[1]},
               {"Before", stored[2]},
               {"After", stored[3]},
               {"AutoRun", stored[4]}});
    QVERIFY(f.window->Load());
    QCOMPARE(f.opened.size(), std::size_t{1});
    QCOMPARE(PinsText(f.opened[0].pins), pins);
    QCOMPARE(PinsText(f.window->OpenedRequest().pins), pins);
    QCOMPARE(f.Find<QCheckBox>("Check2")->isChecked(), stored[4] == "1");
    // Nothing changed: nothing of the lines is written.
    QVERIFY(f.window->close());
    QVERIFY(f.Writes("(ResetPin|BmPin|Before|After)").isEmpty());
}

void PortRequestTest::theDialogsLinesOpenThePortAgain() {
    Fixture f({{"PortAddr", "&H378"}});
    QVERIFY(f.window->Load());
    f.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    QCOMPARE(f.opened.size(), std::size_t{1});
    QCOMPARE(PinsText(f.opened[0].pins), QString("-|-|manual|none"));

    // Cancelled: nothing changes.
    f.Find<QAction>("DownloadMode")->trigger();
    ui::DownloadModeDialog* dialog = f.window->ModeDialog();
    QVERIFY(dialog != nullptr && dialog->isVisible());
    dialog->findChild<QComboBox*>("ResetLine")->setCurrentIndex(1);
    dialog->reject();
    QCOMPARE(f.opened.size(), std::size_t{1});
    QVERIFY(!f.window->DownloadModeLines().Any());

    // The parallel port's data bits offered; OK opens the port again with them.
    f.Find<QAction>("DownloadMode")->trigger();
    QVERIFY(f.window->ModeDialog() != dialog);
    dialog = f.window->ModeDialog();
    QVERIFY(dialog != nullptr && dialog->isVisible());
    auto* reset = dialog->findChild<QComboBox*>("ResetLine");
    QCOMPARE(reset->itemText(1), QString("D0"));
    reset->setCurrentIndex(1);
    dialog->findChild<QComboBox*>("BmLine")->setCurrentIndex(2);
    dialog->findChild<QCheckBox*>("BmInverted")->setChecked(true);
    auto* after = dialog->findChild<QComboBox*>("After");
    after->setCurrentIndex(after->findData(int(AfterMode::Hold)));
    QCOMPARE(dialog->Reason(), QString());
    dialog->accept();
    QCOMPARE(f.opened.size(), std::size_t{2});
    QCOMPARE(PinsText(f.opened.back().pins), QString("D0|~D1|reset|hold"));
    QVERIFY(f.window->PortStarted());
    QVERIFY(!f.Find<QCheckBox>("Check2")->isChecked());

    // Kept for the next run, which opens the port with them at once.
    QVERIFY(f.window->close());
    QCOMPARE(f.store.values.value("ResetPin"), QString("D0"));
    QCOMPARE(f.store.values.value("BmPin"), QString("~D1"));
    QCOMPARE(f.store.values.value("Before"), QString(""));
    QCOMPARE(f.store.values.value("After"), QString("hold"));
    f.Make();
    QVERIFY(f.window->Load());
    QCOMPARE(f.opened.size(), std::size_t{1});
    QCOMPARE(PinsText(f.opened[0].pins), QString("D0|~D1|reset|hold"));
    QVERIFY(f.messages.empty());
}

void PortRequestTest::autoRunIsTheAfterChoiceRunWithLines() {
    // Without a line the option is as it always was: ticking it opens nothing again.
    {
        Fixture f({{"PortAddr", kSerial}});
        QVERIFY(f.window->Load());
        f.Find<QCheckBox>("Check2")->setChecked(true);
        f.Find<QCheckBox>("Check2")->setChecked(false);
        f.Find<QAction>("AutoRun")->trigger();
        QCOMPARE(f.opened.size(), std::size_t{1});
        QVERIFY(f.window->close());
        QVERIFY(f.Writes("(ResetPin|BmPin|Before|After)").isEmpty());
        QCOMPARE(f.store.values.value("AutoRun"), QString("1"));
    }
    // With lines it is the after choice run: ticked, the port opens again with run; the
    // dialog's choice of after ticks or clears it.
    Fixture f({{"PortAddr", kSerial}, {"ResetPin", "dtr"}, {"BmPin", "rts"}, {"After", "reset"}});
    QVERIFY(f.window->Load());
    QCOMPARE(PinsText(f.opened.back().pins), QString("dtr|rts|reset|reset"));
    f.Find<QCheckBox>("Check2")->setChecked(true);
    QCOMPARE(f.opened.size(), std::size_t{2});
    QCOMPARE(PinsText(f.opened.back().pins), QString("dtr|rts|reset|run"));
    f.Find<QCheckBox>("Check2")->setChecked(false);
    QCOMPARE(f.opened.size(), std::size_t{3});
    QCOMPARE(PinsText(f.opened.back().pins), QString("dtr|rts|reset|none"));

    f.Find<QAction>("DownloadMode")->trigger();
    ui::DownloadModeDialog* dialog = f.window->ModeDialog();
    QVERIFY(dialog != nullptr);
    QCOMPARE(dialog->findChild<QComboBox*>("After")->currentData().toInt(), int(AfterMode::None));
    auto* after = dialog->findChild<QComboBox*>("After");
    after->setCurrentIndex(after->findData(int(AfterMode::Run)));
    dialog->accept();
    QVERIFY(f.Find<QCheckBox>("Check2")->isChecked());
    QVERIFY(f.Find<QAction>("AutoRun")->isChecked());
    QCOMPARE(f.opened.size(), std::size_t{4});
    QCOMPARE(PinsText(f.opened.back().pins), QString("dtr|rts|reset|run"));
    QVERIFY(f.window->close());
    QCOMPARE(f.store.values.value("AutoRun"), QString("1"));
    QCOMPARE(f.store.values.value("After"), QString("run"));
}

// The simulated board is wired as the lines say and starts out running its program: the
// buttons reach it through the entry sequence alone, on each kind of port. Wired otherwise,
// the box says to check the wiring, not to press reset.
void PortRequestTest::aBoardRunningItsProgramIsDownloadedThroughItsLines_data() {
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("reset");
    QTest::addColumn<QString>("bm");
    QTest::addColumn<QString>("faults");  // PELICORO_SIM_FAULTS; "" none
    QTest::newRow("data bits") << "&H378"
                               << "D0"
                               << "D1"
                               << "";
    QTest::newRow("modem lines") << kSerial << "dtr"
                                 << "rts"
                                 << "";
    QTest::newRow("GPIO lines") << "/dev/i2c-3"
                                << "GPIO17"
                                << "GPIO27"
                                << "";
    QTest::newRow("data bits swapped") << "&H378"
                                       << "D0"
                                       << "D1"
                                       << "wires_swapped=1";
    QTest::newRow("modem lines inverted") << kSerial << "dtr"
                                          << "rts"
                                          << "wires_inverted=1";
}

void PortRequestTest::aBoardRunningItsProgramIsDownloadedThroughItsLines() {
    QFETCH(QString, port);
    QFETCH(QString, reset);
    QFETCH(QString, bm);
    QFETCH(QString, faults);
    struct Faults {
        explicit Faults(const QString& f) {
            if (!f.isEmpty())
                setenv("PELICORO_SIM_FAULTS", f.toUtf8().constData(), 1);
        }
        ~Faults() { unsetenv("PELICORO_SIM_FAULTS"); }
    } set_faults(faults);
    const QString file = QString::fromUtf8(PELICORO_TEST_DATA_DIR "/objcopy_program77.hex");
    Fixture f({{"PortAddr", port},
               {"FileDir", file},
               {"ResetPin", reset},
               {"BmPin", bm},
               {"AutoVerify", "1"},
               {"AutoRun", "1"}});
    QVERIFY(f.window->Load());
    QVERIFY(f.window->PortStarted());
    auto click = [&](const char* button) {
        QTest::mouseClick(f.Find<QPushButton>(button), Qt::LeftButton);
    };
    click("DownLoad");
    if (!faults.isEmpty()) {
        QCOMPARE(f.messages.size(), std::size_t{1});
        QVERIFY2(f.messages[0].text.contains("复位进入下载模式后芯片没有应答"),
                 qPrintable(f.messages[0].text));
        QVERIFY2(!f.messages[0].text.contains("按复位键"), qPrintable(f.messages[0].text));
        return;
    }
    QVERIFY2(f.messages.empty(), f.messages.empty() ? "" : qPrintable(f.messages[0].text));
    QCOMPARE(f.window->Panel("status")->text(), QString("Run OK"));
    // The program runs again; the next command enters download mode once more by itself.
    click("ReadID");
    QVERIFY2(f.messages.empty(), f.messages.empty() ? "" : qPrintable(f.messages[0].text));
    QCOMPARE(f.window->Panel("status")->text(), QString("Check ID OK"));
}

// Production mode with the lines: boards on a line, each running its program when it comes;
// the run finds each by its entry sequence, does it once, and sees it go by an entry that
// gets no answer.
void PortRequestTest::productionWithLinesNeedsNoHand() {
    setenv("PELICORO_SIM_FAULTS", "swap_board_ms=1500", 1);
    struct Unset {
        ~Unset() { unsetenv("PELICORO_SIM_FAULTS"); }
    } unset;
    const QString file = QString::fromUtf8(PELICORO_TEST_DATA_DIR "/objcopy_program77.hex");
    Fixture f({{"PortAddr", "&H378"},
               {"FileDir", file},
               {"ResetPin", "D0"},
               {"BmPin", "D1"},
               {"AutoVerify", "1"},
               {"AutoRun", "1"}});
    QVERIFY(f.window->Load());
    f.window->ShowProduction(true);
    ui::ProductionPanel* panel = f.window->Production();
    bool timed_out = false;
    QElapsedTimer waited;
    waited.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (panel->Passed() + panel->Failed() >= 2 || waited.elapsed() > 60000) {
            timed_out = panel->Passed() + panel->Failed() < 2;
            QTest::mouseClick(panel->StopButton(), Qt::LeftButton);
        }
    });
    poll.start(20);
    panel->StartButton()->click();  // returns when the run has ended
    poll.stop();
    QVERIFY(!timed_out);
    QCOMPARE(panel->Passed(), 2);
    QCOMPARE(panel->Failed(), 0);
    const QString log = f.window->Log().Text();
    QVERIFY2(log.contains(QRegularExpression("第 1 块：ADuC7026[^\n]*，合格")), qPrintable(log));
    QVERIFY2(log.contains(QRegularExpression("第 2 块：ADuC7026[^\n]*，合格")), qPrintable(log));
    QVERIFY2(!log.contains("第 3 块：ADuC7026"), qPrintable(log));
    QVERIFY(f.messages.empty());
}

QTEST_MAIN(PortRequestTest)
#include "PortRequestTest.moc"
