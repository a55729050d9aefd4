// SPDX-License-Identifier: GPL-2.0-or-later
// The download mode lines dialog: the lines it offers for each kind of port, what it refuses
// (with the reason shown and OK refused), and the lines it gives back for what it was shown.

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "ui/DownloadModeDialog.h"
#include "ui/ModeLines.h"

using namespace pelicoro;
using namespace pelicoro::ui;

Q_DECLARE_METATYPE(pelicoro::ui::PortLines)

namespace {

// The fields of a dialog by name.
struct Fields {
    DownloadModeDialog& dialog;
    template <class T>
    T* Find(const char* name) const {
        T* found = dialog.findChild<T*>(QString::fromLatin1(name));
        if (found == nullptr)
            qFatal("no field %s", name);
        return found;
    }
    QPushButton* Ok() const {
        return Find<QDialogButtonBox>("Buttons")->button(QDialogButtonBox::Ok);
    }
    // Types text into a line's field, as a user does.
    void TypeLine(const char* field, const QString& text) const {
        auto* line = Find<QComboBox>(field);
        line->lineEdit()->selectAll();
        line->lineEdit()->del();
        QTest::keyClicks(line->lineEdit(), text);
    }
    void ChooseBefore(int item, const QString& sequence) const {
        Find<QComboBox>("Before")->setCurrentIndex(item);
        auto* edit = Find<QLineEdit>("BeforeSequence");
        edit->clear();
        QTest::keyClicks(edit, sequence);
    }
    void ChooseAfter(AfterMode after) const {
        auto* combo = Find<QComboBox>("After");
        combo->setCurrentIndex(combo->findData(int(after)));
    }
};

// The lines as one text: "reset|bm|before|after", "-" for none and "" for the default before.
QString LinesText(const ModeLines& lines) {
    auto line = [](const std::optional<PinSpec>& l) {
        return l ? QString::fromStdString(l->Text()) : QStringLiteral("-");
    };
    return line(lines.reset) + '|' + line(lines.bm) + '|' +
           QString::fromStdString(BeforeText(lines.before)) + '|' +
           QString::fromLatin1(AfterText(lines.after));
}

ModeLines LinesOf(const QString& text) {
    const QStringList parts = text.split('|');
    ModeLines lines;
    if (parts[0] != "-")
        lines.reset = ParsePinSpec(parts[0].toStdString()).value;
    if (parts[1] != "-")
        lines.bm = ParsePinSpec(parts[1].toStdString()).value;
    if (!parts[2].isEmpty())
        lines.before = ParseBefore(parts[2].toStdString()).value;
    lines.after = *ParseAfter(parts[3].toStdString()).value;
    return lines;
}

}  // namespace

class DownloadModeDialogTest : public QObject {
    Q_OBJECT

private slots:
    void offersTheLinesOfThePort_data();
    void offersTheLinesOfThePort();
    void refusesWhatCannotWork_data();
    void refusesWhatCannotWork();
    void showsWhatIsSetAndGivesItBack_data();
    void showsWhatIsSetAndGivesItBack();
    void beforeAndAfterWaitForALine();
};

void DownloadModeDialogTest::offersTheLinesOfThePort_data() {
    QTest::addColumn<QString>("port");
    QTest::addColumn<QStringList>("offered");
    QTest::newRow("parallel") << "lpt2" << QStringList{"无", "D0", "D1", "D2", "D3", "D4", "D5"};
    QTest::newRow("serial") << "/dev/ttyUSB0" << QStringList{"无", "dtr", "rts"};
    QTest::newRow("serial by id") << "/dev/serial/by-id/usb-FTDI-if00-port0"
                                  << QStringList{"无", "dtr", "rts"};
    QTest::newRow("I2C adapter") << "/dev/i2c-3" << QStringList{"无"};
}

void DownloadModeDialogTest::offersTheLinesOfThePort() {
    QFETCH(QString, port);
    QFETCH(QStringList, offered);
    DownloadModeDialog dialog(LinesOfPort(port.toStdString()), {}, false);
    Fields f{dialog};
    for (const char* field : {"ResetLine", "BmLine"}) {
        auto* line = f.Find<QComboBox>(field);
        QStringList items;
        for (int i = 0; i < line->count(); ++i)
            items << line->itemText(i);
        QCOMPARE(items, offered);
        // A GPIO line is typed in: every kind of port takes one.
        QVERIFY(line->isEditable());
        QCOMPARE(line->currentText(), QString("无"));
    }
    QVERIFY(f.Ok()->isEnabled());
}

void DownloadModeDialogTest::refusesWhatCannotWork_data() {
    QTest::addColumn<PortLines>("port");
    QTest::addColumn<QString>("reset");  // typed, "" for none; a leading "!" ticks inverted
    QTest::addColumn<QString>("bm");
    QTest::addColumn<int>("before");  // the item: 0 default, 1 manual, 2 reset, 3 sequence
    QTest::addColumn<QString>("sequence");
    QTest::addColumn<int>("after");       // AfterMode
    QTest::addColumn<QString>("reason");  // a part of it; "" when OK is taken
    const PortLines parallel = PortLines::DataBits;
    const PortLines serial = PortLines::ModemLines;
    const PortLines adapter = PortLines::None;
    const int none = int(AfterMode::None);
    const int hold = int(AfterMode::Hold);
    const int reset = int(AfterMode::Reset);

    QTest::newRow("parallel lines") << parallel << "D0"
                                    << "!D1" << 0 << "" << reset << "";
    QTest::newRow("modem lines") << serial << "!rts"
                                 << "dtr" << 2 << "" << hold << "";
    QTest::newRow("GPIO lines on an adapter") << adapter << "gpiochip0:17"
                                              << "!GPIO27" << 1 << "" << none << "";
    QTest::newRow("a sequence") << serial << "dtr"
                                << "rts" << 3 << "bm=0,reset=0,10ms,reset=1,50ms" << none << "";
    QTest::newRow("BM alone, by hand") << parallel << ""
                                       << "D3" << 1 << "" << none << "";

    QTest::newRow("SDA's data bit") << parallel << "D6"
                                    << "" << 0 << "" << none << "D6 用作 I2C 的 SDA";
    QTest::newRow("an input of the serial port") << serial << "cts"
                                                 << "" << 0 << "" << none << "cts 是串口的输入线";
    QTest::newRow("a GPIO line without its number") << adapter << "gpiochip0:"
                                                    << "" << 0 << "" << none << "没有正确的线编号";
    QTest::newRow("inverted twice") << serial << "!~dtr"
                                    << "" << 0 << "" << none << "有不止一个 ~";
    QTest::newRow("a data bit on a serial port")
        << serial << "D2"
        << "" << 0 << "" << none << "D2 是并口的数据位，所选的端口没有这条线";
    QTest::newRow("a modem line on the parallel port")
        << parallel << ""
        << "rts" << 1 << "" << none << "rts 是串口的线，所选的端口没有这条线";
    QTest::newRow("a modem line on an adapter") << adapter << "dtr"
                                                << "" << 0 << "" << none << "dtr 是串口的线";
    QTest::newRow("both on one line")
        << serial << "dtr"
        << "!dtr" << 0 << "" << none << "RESET 和 BM 不能接在同一条线";
    QTest::newRow("reset without a RESET line") << parallel << ""
                                                << "D1" << 2 << "" << none << "“复位”需要 RESET 线";
    QTest::newRow("a sequence without its unit")
        << parallel << "D0"
        << "D1" << 3 << "bm=0,reset=0,10" << none << "缺少单位";
    QTest::newRow("an empty sequence") << parallel << "D0"
                                       << "D1" << 3 << "" << none << "序列是空的";
    QTest::newRow("a sequence setting a pin without a line")
        << parallel << ""
        << "D1" << 3 << "bm=0,reset=0,10ms,reset=1" << none
        << "序列设置了 RESET，但没有选择 RESET 接在哪条线上";
    QTest::newRow("a sequence leaving RESET low")
        << serial << "dtr"
        << "rts" << 3 << "bm=0,reset=0,10ms" << none << "RESET 仍为低";
    QTest::newRow("reset after the job without a RESET line")
        << parallel << ""
        << "D1" << 1 << "" << reset << "下载后复位芯片需要 RESET 线";
    QTest::newRow("hold after the job without a RESET line")
        << adapter << ""
        << "GPIO5" << 1 << "" << hold << "下载后让芯片保持复位需要 RESET 线";
}

void DownloadModeDialogTest::refusesWhatCannotWork() {
    QFETCH(PortLines, port);
    QFETCH(QString, reset);
    QFETCH(QString, bm);
    QFETCH(int, before);
    QFETCH(QString, sequence);
    QFETCH(int, after);
    QFETCH(QString, reason);

    DownloadModeDialog dialog(port, {}, false);
    Fields f{dialog};
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    for (const auto& [field, tick, text] : {std::tuple{"ResetLine", "ResetInverted", reset},
                                            std::tuple{"BmLine", "BmInverted", bm}}) {
        const bool inverted = text.startsWith('!');
        f.TypeLine(field, inverted ? text.mid(1) : text);
        if (inverted)
            f.Find<QCheckBox>(tick)->setChecked(true);
    }
    f.ChooseBefore(before, sequence);
    f.ChooseAfter(static_cast<AfterMode>(after));

    auto* shown = f.Find<QLabel>("Reason");
    if (reason.isEmpty()) {
        QCOMPARE(dialog.Reason(), QString());
        QVERIFY(shown->isHidden());
        QVERIFY(f.Ok()->isEnabled());
        QTest::mouseClick(f.Ok(), Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        return;
    }
    QVERIFY2(dialog.Reason().contains(reason), qPrintable(dialog.Reason()));
    QVERIFY(shown->isVisible());
    QCOMPARE(shown->text(), dialog.Reason());
    QVERIFY(!f.Ok()->isEnabled());
    // Return in a field does not take it either.
    QTest::keyClick(f.Find<QComboBox>("ResetLine")->lineEdit(), Qt::Key_Return);
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
}

void DownloadModeDialogTest::showsWhatIsSetAndGivesItBack_data() {
    QTest::addColumn<PortLines>("port");
    QTest::addColumn<QString>("lines");  // as LinesText gives them
    QTest::addColumn<bool>("autoRun");
    QTest::addColumn<QString>("given");  // what the dialog gives back untouched
    const PortLines parallel = PortLines::DataBits;
    const PortLines serial = PortLines::ModemLines;
    QTest::newRow("nothing set") << parallel << "-|-||none" << false << "-|-||none";
    QTest::newRow("nothing set, auto run") << parallel << "-|-||none" << true << "-|-||none";
    QTest::newRow("parallel lines")
        << parallel << "~D5|D0|manual|reset" << false << "~D5|D0|manual|reset";
    QTest::newRow("a sequence") << serial << "rts|~dtr|bm=0,reset=0,20ms,reset=1,1000ms|hold"
                                << false << "rts|~dtr|bm=0,reset=0,20ms,reset=1,1000ms|hold";
    QTest::newRow("GPIO lines, default before")
        << PortLines::None << "gpiochip2:4|~PA10||none" << false << "gpiochip2:4|~PA10||none";
    // The auto-run option is the after choice run, both ways.
    QTest::newRow("auto run ticked")
        << serial << "dtr|rts|reset|none" << true << "dtr|rts|reset|run";
    QTest::newRow("auto run not ticked")
        << serial << "dtr|rts|reset|run" << false << "dtr|rts|reset|none";
}

void DownloadModeDialogTest::showsWhatIsSetAndGivesItBack() {
    QFETCH(PortLines, port);
    QFETCH(QString, lines);
    QFETCH(bool, autoRun);
    QFETCH(QString, given);
    const ModeLines set = LinesOf(lines);
    QCOMPARE(LinesText(set), lines);
    DownloadModeDialog dialog(port, set, autoRun);
    Fields f{dialog};
    QCOMPARE(dialog.Reason(), QString());
    QCOMPARE(LinesText(dialog.Lines()), given);
    // A line is shown as the user would type it, its inverter in the tick.
    if (set.reset) {
        QCOMPARE(f.Find<QComboBox>("ResetLine")->currentText(),
                 QString::fromStdString(set.reset->Text()).remove('~'));
        QCOMPARE(f.Find<QCheckBox>("ResetInverted")->isChecked(), set.reset->inverted);
    }
}

void DownloadModeDialogTest::beforeAndAfterWaitForALine() {
    DownloadModeDialog dialog(PortLines::ModemLines, {}, false);
    Fields f{dialog};
    for (const char* name : {"Before", "After"})
        QVERIFY(!f.Find<QComboBox>(name)->isEnabled());
    QVERIFY(!f.Find<QLineEdit>("BeforeSequence")->isEnabled());
    QVERIFY(!f.Find<QCheckBox>("ResetInverted")->isEnabled());

    f.Find<QComboBox>("BmLine")->setCurrentIndex(1);  // dtr
    QVERIFY(f.Find<QComboBox>("Before")->isEnabled());
    QVERIFY(f.Find<QComboBox>("After")->isEnabled());
    QVERIFY(f.Find<QCheckBox>("BmInverted")->isEnabled());
    QVERIFY(!f.Find<QLineEdit>("BeforeSequence")->isEnabled());
    f.Find<QComboBox>("Before")->setCurrentIndex(3);
    QVERIFY(f.Find<QLineEdit>("BeforeSequence")->isEnabled());
    f.ChooseBefore(3, "bm=0,100ms");
    f.ChooseAfter(AfterMode::None);
    QCOMPARE(LinesText(dialog.Lines()), QString("-|dtr|bm=0,100ms|none"));

    // Back to none: what before and after say no longer counts.
    f.Find<QComboBox>("BmLine")->setCurrentIndex(0);
    QVERIFY(!f.Find<QComboBox>("Before")->isEnabled());
    QCOMPARE(LinesText(dialog.Lines()), QString("-|-||none"));
    QCOMPARE(dialog.Reason(), QString());
}

QTEST_MAIN(DownloadModeDialogTest)
#include "DownloadModeDialogTest.moc"
