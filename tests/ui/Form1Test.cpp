// SPDX-License-Identifier: GPL-2.0-or-later
// The main window: its controls and menus, the handlers that keep them in step, the
// open-file step, the console it is for the commands, and whole commands on the simulated
// chip through its buttons.

#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QStatusBar>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTemporaryDir>
#include <QWindow>
#include <QtTest>
#include <algorithm>

#include "base/Clock.h"
#include "link/BusSpeed.h"
#include "link/I2cDevLink.h"
#include "sim/SimulatedI2cAdapter.h"
#include "sim/SimulatedPc.h"
#include "support/FakePortDriver.h"
#include "support/FlashNotes.h"
#include "ui/Appearance.h"
#include "ui/Form1.h"
#include "ui/HelpWindow.h"
#include "ui/UiTestSupport.h"

using namespace pelicoro;
using namespace pelicoro::test;

namespace {

QString Data(const char* name) {
    return QString::fromUtf8(PELICORO_TEST_DATA_DIR "/") + name;
}

// The simulated chip's identification text, as the reply carries it.
QString SimChipId() {
    return QString::fromStdString(sim::SimOptions{}.id_text.substr(0, 24));
}

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Fixture {
    CallLog log;
    RecordingDriver driver{log};
    VirtualClock clock;
    RecordingStore store{log};
    std::vector<Message> messages;
    ui::Form1 window{ParallelPortOn(driver), NoAdapters, clock, store};

    Fixture() { RecordMessages(window, messages); }
    template <class T>
    T* Find(const QString& name) const {
        return window.findChild<T*>(name);
    }
    QAction* Action(const QString& name) const { return Find<QAction>(name); }
    QStringList CheckedPorts() const {
        QStringList out;
        for (const char* n : {"LPT1", "LPT2", "LPT3"}) {
            if (Action(n)->isChecked())
                out << n;
        }
        return out;
    }
};

// Watches the data register on its way to the port and knows when an I2C transaction is
// open (from START to STOP), so a test can tell whether the window ran its event loop in
// the middle of one.
class TransactionWatch final : public FakePortDriver {
public:
    TransactionWatch(PortDriver& inner, std::uint16_t base) : FakePortDriver(inner) {
        keep_calls = false;
        on_write = [this, base](std::uint16_t port, std::uint32_t value) {
            if (port != base)
                return;
            const bool scl_high = (value & 0x80) == 0;
            const bool sda_high = (value & 0x40) == 0;
            if (scl_high && scl_high_ && sda_high_ && !sda_high) {
                open_ = true;  // START (or repeated START)
                ++starts_;
            }
            if (scl_high && scl_high_ && !sda_high_ && sda_high)
                open_ = false;  // STOP
            scl_high_ = scl_high;
            sda_high_ = sda_high;
        };
    }

    bool Open() const { return open_; }
    int Starts() const { return starts_; }

private:
    bool scl_high_ = true;
    bool sda_high_ = true;
    bool open_ = false;
    int starts_ = 0;
};

// The window on the simulated adapter and chip, in real time.
struct SimFixture {
    CallLog log;
    SystemClock clock;
    sim::SimulatedPc pc{clock};
    TransactionWatch watch{pc, 0x378};
    RecordingStore store{log};
    std::vector<Message> messages;
    std::unique_ptr<ui::Form1> window;

    explicit SimFixture(const QString& file, int auto_verify = 0, int auto_run = 0) {
        store.values = {{"FileDir", file},
                        {"Speed", "10000"},
                        {"AutoVerify", QString::number(auto_verify)},
                        {"AutoRun", QString::number(auto_run)}};
        window = std::make_unique<ui::Form1>(ParallelPortOn(watch), NoAdapters, clock, store);
        RecordMessages(*window, messages);
    }
    template <class T>
    T* Find(const QString& name) const {
        return window->findChild<T*>(name);
    }
    void Click(const char* button) { QTest::mouseClick(Find<QPushButton>(button), Qt::LeftButton); }
    // A click as the window system delivers it: to the window, at the button's place, so
    // that it passes through the application like a real one.
    void RealClick(const char* name) {
        QWidget* w = window->findChild<QWidget*>(name);
        const QPoint at = w->mapTo(window.get(), w->rect().center());
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
    }
    void ShowActive() {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
    }
    QString Panel(const char* key) const { return window->Panel(key)->text(); }
    QString StatusLine() const { return Find<QLabel>("Status")->text(); }
    bool AllCommandButtonsEnabled() const {
        for (const char* b : {"DownLoad", "OpenFile", "Run", "ReadID", "Verify"}) {
            if (!Find<QPushButton>(b)->isEnabled())
                return false;
        }
        return true;
    }
};

// An I2C adapter's port over the simulated adapter a test keeps.
class AdapterPort final : public OpenedPort {
public:
    AdapterPort(sim::SimulatedI2cAdapter& adapter, const std::string& path, Clock& clock)
        : link_(path, clock, adapter) {}
    Link& GetLink() override { return link_; }

private:
    I2cDevLink link_;
};

// The window with the parallel ports on a recording driver and the simulated adapter
// /dev/i2c-3 with its chip, in real time. Records every port the window opens and the
// clock it gives the link.
struct AdapterFixture {
    CallLog log;
    RecordingDriver driver{log};
    SystemClock clock;
    sim::SimulatedI2cAdapter adapter{clock, {}, [] {
                                         sim::SimI2cAdapterOptions o;
                                         o.device = "/dev/i2c-3";
                                         return o;
                                     }()};
    RecordingStore store{log};
    std::vector<Message> messages;
    QStringList opened;
    std::vector<const Clock*> link_clocks;
    int measures = 0;
    std::unique_ptr<ui::Form1> window;

    explicit AdapterFixture(const QString& port, const QString& file = QString()) {
        store.values = {{"PortAddr", port}, {"FileDir", file}, {"AutoVerify", "1"}};
        const auto opener = [this](const PortRequest& request,
                                   Clock& link_clock) -> std::unique_ptr<OpenedPort> {
            const std::string& name = request.port;
            opened << QString::fromStdString(name);
            link_clocks.push_back(&link_clock);
            if (name == "/dev/i2c-3")
                return std::make_unique<AdapterPort>(adapter, name, link_clock);
            return OpenParallelPortOn(driver, name, link_clock, [this](BitBangI2C&, const Clock&) {
                ++measures;
                return BusCosts{100, 1, 0};
            });
        };
        const auto lister = [] {
            std::vector<PortListing> ports = NoAdapters();
            ports.push_back({"/dev/i2c-3", "I2C adapter: simulated"});
            return ports;
        };
        window = std::make_unique<ui::Form1>(opener, lister, clock, store);
        RecordMessages(*window, messages);
    }
    template <class T>
    T* Find(const QString& name) const {
        return window->findChild<T*>(name);
    }
    void Click(const char* button) { QTest::mouseClick(Find<QPushButton>(button), Qt::LeftButton); }
    QStringList CheckedPorts() const {
        QStringList out;
        for (QAction* a : Find<QMenu>("PortSelect")->actions()) {
            if (a->isChecked())
                out << a->objectName();
        }
        return out;
    }
};

// Runs f once after ms, unless the test has ended first (the timer dies with the test, so
// it never reaches into a later test's window).
struct Later {
    QTimer timer;
    Later(int ms, std::function<void()> f) {
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, std::move(f));
        timer.start(ms);
    }
};

// What the window showed each time it ran its event loop during a command.
struct Sample {
    QString status;
    bool progress_visible;
    int progress;
    bool download_enabled;
    bool in_transaction;
};

}  // namespace

class Form1Test : public QObject {
    Q_OBJECT

private slots:
    void controlsCaptionsAndTooltips_data();
    void controlsCaptionsAndTooltips();
    void menusAndCaptions_data();
    void menusAndCaptions();
    void layoutInTwips_data();
    void layoutInTwips();
    void nothingIsClipped();
    void statusTextsFitTheirPanels();
    void windowIsFixedAndCarriesTheIcon();
    void designTimeState();
    void portSelection_data();
    void portSelection();
    void choosingTheSelectedPortAgainChangesNothing();
    void optionSyncAndToggle();
    void openFileCancelChangesNothing();
    void openFileChosenIsShownAndScanned_data();
    void openFileChosenIsShownAndScanned();
    void openFileFailure();
    void clockTicks();
    void progressBarCoversTheStatusLine();
    void consoleTexts_data();
    void consoleTexts();
    void messageBoxShowsIconTitleAndText();
    void consoleButtonsAndInputs();
    void readIdWithoutChip();
    void downloadWithVerifyAndRunOnTheSimulatedChip();
    void invisibleSpaceAroundTheFileNameIsTrimmedForEveryUse();
    void closeDuringCommandWaitsForItsEnd_data();
    void closeDuringCommandWaitsForItsEnd();
    void inputDuringACommandIsDropped_data();
    void inputDuringACommandIsDropped();
    void menusOfferOnlyExitAndReadingDuringACommand();
    void escapeAsksWhetherToStop_data();
    void escapeAsksWhetherToStop();
    void lateStopAnswersCountForNothing();
    void theLastResultIsWhatTheUserSees_data();
    void theLastResultIsWhatTheUserSees();
    void refusalsAndResultsStayOnTheLine();
    void simulatedBoardLineAndResetButton();
    void resetButtonPressesTheOpenedPortsBoard();
    void droppedHexFileIsChosenAndScanned();
    void refusedFileLeavesNoTrace();
    void fileNamedOnTheCommandLineIsForThisRunOnly_data();
    void fileNamedOnTheCommandLineIsForThisRunOnly();
    void recentFilesAndTitle();
    void keyboardShortcuts();
    void portListWithAndWithoutAdapters_data();
    void portListWithAndWithoutAdapters();
    void choosingAnAdapterSwitchesTheLink();
    void choosingAFileOpensNoPort();
    void downloadThroughTheSimulatedAdapter();
    void adapterUnpluggedDuringACommandLeavesTheWindowOpen();
    void sclEstimateBesideTheSlider_data();
    void sclEstimateBesideTheSlider();
    void portFailureClosesTheWindowAfterTheCommand();
};

// ---- Controls and menus ----

void Form1Test::controlsCaptionsAndTooltips_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("tooltip");
    QTest::addColumn<QString>("parent");
    QTest::newRow("Frame4") << "Frame4"
                            << "目标文件"
                            << ""
                            << "ClientArea";
    QTest::newRow("FileDir") << "FileDir"
                             << "No file open"
                             << "装载的文件"
                             << "Frame4";
    QTest::newRow("OpenFile") << "OpenFile"
                              << "OpenFile"
                              << "打开文件(*.hex格式)"
                              << "Frame4";
    QTest::newRow("Frame3") << "Frame3"
                            << "选项"
                            << "下载器相关设置。"
                            << "ClientArea";
    QTest::newRow("Label1") << "Label1"
                            << "端口选择"
                            << ""
                            << "Frame3";
    QTest::newRow("Combo1") << "Combo1"
                            << ""
                            << "为设备选择一个合适的并口。一般地，并口在地址378H处。"
                            << "Frame3";
    QTest::newRow("Check1") << "Check1"
                            << "下载后自动校验"
                            << "选中此项，下载完成后将自动校验数据。"
                            << "Frame3";
    QTest::newRow("Check2") << "Check2"
                            << "下载后自动运行"
                            << "选中此项，下载完成后，将自动运行程序。"
                            << "Frame3";
    QTest::newRow("Frame2") << "Frame2"
                            << "下载速度"
                            << "下载速度选择"
                            << "ClientArea";
    QTest::newRow("Speed") << "Speed"
                           << ""
                           << "下载速度选择"
                           << "Frame2";
    QTest::newRow("Frame1") << "Frame1"
                            << "命令"
                            << "各种操作命令"
                            << "ClientArea";
    QTest::newRow("ReadID") << "ReadID"
                            << "ReadID"
                            << "读取芯片ID"
                            << "Frame1";
    QTest::newRow("DownLoad") << "DownLoad"
                              << "DownLoad"
                              << "下载程序"
                              << "Frame1";
    QTest::newRow("Verify") << "Verify"
                            << "Verify"
                            << "校验数据"
                            << "Frame1";
    QTest::newRow("Run") << "Run"
                         << "Run"
                         << "运行"
                         << "Frame1";
    QTest::newRow("Close") << "Close"
                           << "Exit"
                           << "退出程序（退出之后就可以去上QQ或者去论坛灌水了^_^）"
                           << "Frame1";
    QTest::newRow("Frame5") << "Frame5"
                            << "状态及进度"
                            << "状态及进度"
                            << "ClientArea";
    QTest::newRow("Status") << "Status" << QString::fromUtf8(ui::Form1::kDesignStatusText) << ""
                            << "Frame5";
    QTest::newRow("ProgressBar1") << "ProgressBar1"
                                  << ""
                                  << ""
                                  << "Frame5";
    QTest::newRow("info") << "info"
                          << "No chip"
                          << "芯片信息"
                          << "StatusBar1";
    QTest::newRow("status") << "status"
                            << "Status"
                            << "显示当前状态"
                            << "StatusBar1";
    QTest::newRow("time") << "time"
                          << ""
                          << "系统时间"
                          << "StatusBar1";
}

void Form1Test::controlsCaptionsAndTooltips() {
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QString, tooltip);
    QFETCH(QString, parent);
    Fixture f;
    const QList<QWidget*> all = f.window.findChildren<QWidget*>(name);
    QCOMPARE(all.size(), 1);
    QWidget* w = all.first();
    QCOMPARE(w->parentWidget()->objectName(), parent);
    QCOMPARE(w->toolTip(), tooltip);
    QString text;
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        text = b->text();
    if (auto* g = qobject_cast<QGroupBox*>(w))
        text = g->title();
    if (auto* l = qobject_cast<QLabel*>(w))
        text = l->text();
    if (auto* e = qobject_cast<QLineEdit*>(w))
        text = e->text();
    QCOMPARE(text, caption);
}

void Form1Test::menusAndCaptions_data() {
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("checkable");
    QTest::newRow("File") << "MenuBar"
                          << "File"
                          << "文件(&F)" << false;
    QTest::newRow("Open") << "File"
                          << "Open"
                          << "打开(&O)" << false;
    QTest::newRow("Exit") << "File"
                          << "Exit"
                          << "退出(&X)" << false;
    QTest::newRow("Settings") << "MenuBar"
                              << "Settings"
                              << "设置(&S)" << false;
    QTest::newRow("PortSelect") << "Settings"
                                << "PortSelect"
                                << "端口选择(&P)" << false;
    QTest::newRow("LPT1") << "PortSelect"
                          << "LPT1"
                          << "378H(LPT1)(&1)" << true;
    QTest::newRow("LPT2") << "PortSelect"
                          << "LPT2"
                          << "278H(LPT2)(&2)" << true;
    QTest::newRow("LPT3") << "PortSelect"
                          << "LPT3"
                          << "3BCH(LPT3)(&3)" << true;
    QTest::newRow("AutoVerify") << "Settings"
                                << "AutoVerify"
                                << "下载后自动校验(&V)" << true;
    QTest::newRow("AutoRun") << "Settings"
                             << "AutoRun"
                             << "下载后自动运行(&R)" << true;
    QTest::newRow("DownloadMode") << "Settings"
                                  << "DownloadMode"
                                  << "下载模式的线...(&L)" << false;
    QTest::newRow("Help") << "MenuBar"
                          << "Help"
                          << "帮助(&H)" << false;
    QTest::newRow("AboutDownloader") << "Help"
                                     << "AboutDownloader"
                                     << "关于Pelicoro...(&A)" << false;
    QTest::newRow("DownloaderHelp") << "Help"
                                    << "DownloaderHelp"
                                    << "Pelicoro帮助...(&H)" << false;
    QTest::newRow("AboutAuthor") << "Help"
                                 << "AboutAuthor"
                                 << "关于作者...(&C)" << false;
}

void Form1Test::menusAndCaptions() {
    QFETCH(QString, menu);
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(bool, checkable);
    Fixture f;
    auto* container = f.window.findChild<QWidget*>(menu);
    QVERIFY(container != nullptr);
    // A menu is listed by its own action; an item by its action.
    QAction* action = nullptr;
    if (auto* m = f.window.findChild<QMenu*>(name)) {
        action = m->menuAction();
    } else {
        action = f.Action(name);
    }
    QVERIFY(action != nullptr);
    QVERIFY(container->actions().contains(action));
    QCOMPARE(action->text(), caption);
    QCOMPARE(action->isCheckable(), checkable);
    QVERIFY(action->isEnabled());
}

void Form1Test::layoutInTwips_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("twips");
    // Places relative to the containing frame (the frames: to the client area).
    QTest::newRow("Frame4") << "Frame4" << QRect(0, 0, 5535, 735);
    QTest::newRow("FileDir") << "FileDir" << QRect(120, 240, 4215, 270);
    QTest::newRow("OpenFile") << "OpenFile" << QRect(4440, 150, 975, 495);
    QTest::newRow("Frame3") << "Frame3" << QRect(0, 840, 5535, 615);
    QTest::newRow("Label1") << "Label1" << QRect(120, 255, 735, 255);
    QTest::newRow("Frame2") << "Frame2" << QRect(0, 1560, 5535, 855);
    QTest::newRow("Frame1") << "Frame1" << QRect(0, 2520, 5535, 855);
    QTest::newRow("ReadID") << "ReadID" << QRect(120, 240, 975, 495);
    QTest::newRow("DownLoad") << "DownLoad" << QRect(1200, 240, 975, 495);
    QTest::newRow("Verify") << "Verify" << QRect(2280, 240, 975, 495);
    QTest::newRow("Run") << "Run" << QRect(3360, 240, 975, 495);
    QTest::newRow("Close") << "Close" << QRect(4440, 240, 975, 495);
    QTest::newRow("Frame5") << "Frame5" << QRect(0, 3480, 5535, 615);
}

void Form1Test::layoutInTwips() {
    QFETCH(QString, name);
    QFETCH(QRect, twips);
    Fixture f;
    auto* w = f.Find<QWidget>(name);
    const QRect px(ui::Px(twips.x()), ui::Px(twips.y()), ui::Px(twips.width()),
                   ui::Px(twips.height()));
    QCOMPARE(w->geometry(), px);
}

namespace {

// Whether a widget's text has room: the style's contents area holds the text's advance and
// height.
QString ClipProblem(QWidget* w) {
    const QFontMetrics fm(w->font());
    auto fits = [&](const QRect& area, const QString& text) -> QString {
        if (area.width() < fm.horizontalAdvance(text) || area.height() < fm.height()) {
            return QStringLiteral("%1: \"%2\" needs %3x%4, has %5x%6")
                .arg(w->objectName(), text)
                .arg(fm.horizontalAdvance(text))
                .arg(fm.height())
                .arg(area.width())
                .arg(area.height());
        }
        return {};
    };
    if (auto* c = qobject_cast<QCheckBox*>(w)) {
        QStyleOptionButton opt;
        opt.initFrom(c);
        opt.text = c->text();
        return fits(c->style()->subElementRect(QStyle::SE_CheckBoxContents, &opt, c), c->text());
    }
    if (auto* b = qobject_cast<QPushButton*>(w)) {
        QStyleOptionButton opt;
        opt.initFrom(b);
        opt.text = b->text();
        return fits(b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b), b->text());
    }
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
        QStyleOptionComboBox opt;
        opt.initFrom(combo);
        const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &opt,
                                                           QStyle::SC_ComboBoxEditField, combo);
        for (int i = 0; i < combo->count(); ++i) {
            const QString problem = fits(field, combo->itemText(i));
            if (!problem.isEmpty())
                return problem;
        }
        return {};
    }
    if (auto* l = qobject_cast<QLabel*>(w)) {
        // The label's own idea of the room it needs: text, frame, indent and margins.
        if (l->sizeHint().width() > l->width() || fm.height() > l->contentsRect().height()) {
            return QStringLiteral("%1: needs %2x%3, has %4x%5")
                .arg(l->objectName())
                .arg(l->sizeHint().width())
                .arg(fm.height())
                .arg(l->width())
                .arg(l->contentsRect().height());
        }
        return {};
    }
    if (auto* g = qobject_cast<QGroupBox*>(w)) {
        return fits(QRect(0, 0, g->width() - 16, fm.height()), g->title());
    }
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
        return fits(QRect(0, 0, e->width(), e->contentsRect().height()), QStringLiteral("Ag中"));
    }
    return {};
}

}  // namespace

void Form1Test::nothingIsClipped() {
    Fixture f;
    QVERIFY(f.window.Load());
    f.window.ShowProduction(true);  // its panel too
    f.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    QStringList problems;
    for (QWidget* w : f.window.findChildren<QWidget*>()) {
        if (w->objectName().isEmpty() || w->objectName().startsWith("qt_") || w->isWindow()) {
            continue;  // Qt's own parts
        }
        if (qobject_cast<QMenu*>(w) != nullptr)
            continue;
        // Every control lies inside its parent.
        QWidget* parent = w->parentWidget();
        if (parent != nullptr && parent != &f.window && !parent->rect().contains(w->geometry())) {
            problems << QStringLiteral("%1 outside %2").arg(w->objectName(), parent->objectName());
        }
        const QString problem = ClipProblem(w);
        if (!problem.isEmpty())
            problems << problem;
    }
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join("; ")));
    // No two controls of a frame overlap, except the progress bar over the status line.
    for (auto* frame : f.window.findChildren<QGroupBox*>()) {
        const QList<QWidget*> kids = frame->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        for (int i = 0; i < kids.size(); ++i) {
            for (int j = i + 1; j < kids.size(); ++j) {
                const QStringList pair = {kids[i]->objectName(), kids[j]->objectName()};
                if (pair.contains("ProgressBar1"))
                    continue;
                // A serial port's baud choice takes the slider's place; never both are shown.
                if (pair.contains("Speed") && (pair.contains("Baud") || pair.contains("BaudLabel")))
                    continue;
                QVERIFY2(!kids[i]->geometry().intersects(kids[j]->geometry()),
                         qPrintable(pair.join(" overlaps ")));
            }
        }
    }
}

void Form1Test::statusTextsFitTheirPanels() {
    Fixture f;
    QVERIFY(f.window.Load());
    f.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    const QStringList info = {"No chip", "Chip ID:" + SimChipId()};
    const QStringList status = {"Check chip ID",  "Check ID OK",    "Check ID failed",
                                "Erase...",       "Erase page",     "Erase OK",
                                "Downloading...", "Downloading OK", "Downloading failed",
                                "Verify...",      "Verifying...",   "Verify OK",
                                "Verify failed",  "Run...",         "Run to",
                                "Run OK",         "Run failed"};
    const QStringList line = {"读取芯片ID错误。请按开发板上的复位键后再试。",
                              "芯片ID：" + SimChipId(),
                              "下载成功！",
                              QString::fromUtf8(ui::SimulatorMenu::kSimulatedStatusText),
                              "模拟的 ADuC7026 接在 LPT1 上，LPT3 上没有芯片",
                              "下载成功！ 用时 123.4 秒",
                              "程序运行成功！ 用时 12.3 秒",
                              QString::fromStdString(PartlyChanged("擦除失败！")),
                              QString::fromStdString(PartlyChanged("下载失败！")),
                              QString::fromStdString(WrittenUnverified("校验失败！")),
                              QString::fromStdString(DiffersFromFile("校验失败！")),
                              QString::fromStdString(WrittenUnverified("程序运行失败！")),
                              QString::fromStdString(WrittenAndVerified("程序运行失败！")),
                              QString::fromUtf8(ui::CommandGuard::kCloseAfterCommandText)};
    const QStringList time = {ui::TimeOfDayText(QTime(23, 59, 58)),
                              ui::TimeOfDayText(QTime(12, 0, 0), QLocale("en_US"))};
    const std::pair<QLabel*, QStringList> cases[] = {{f.window.Panel("info"), info},
                                                     {f.window.Panel("status"), status},
                                                     {f.window.Panel("time"), time},
                                                     {f.Find<QLabel>("Status"), line}};
    for (const auto& [label, texts] : cases) {
        for (const QString& text : texts) {
            label->setText(text);
            QVERIFY2(label->sizeHint().width() <= label->width(),
                     qPrintable(QStringLiteral("%1 in %2: %3 > %4")
                                    .arg(text, label->objectName())
                                    .arg(label->sizeHint().width())
                                    .arg(label->width())));
        }
    }
    // The panels lie side by side within the bar, in the order info, status, time.
    const QRect bar = f.Find<QStatusBar>("StatusBar1")->rect();
    QLabel* panels[] = {f.window.Panel("info"), f.window.Panel("status"), f.window.Panel("time")};
    for (int i = 0; i < 3; ++i) {
        QVERIFY(bar.contains(panels[i]->geometry()));
        if (i > 0)
            QVERIFY(panels[i - 1]->geometry().right() < panels[i]->geometry().left());
    }
}

void Form1Test::windowIsFixedAndCarriesTheIcon() {
    Fixture f;
    QCOMPARE(f.window.windowTitle(), QString("Pelicoro"));
    QCOMPARE(f.window.minimumSize(), f.window.maximumSize());
    const Qt::WindowFlags flags = f.window.windowFlags();
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    // The client area below the menu bar is 5595 x 4365 twips; the status bar closes it.
    QCOMPARE(f.window.centralWidget()->size(), QSize(ui::Px(5595), ui::Px(4110)));
    QVERIFY(f.Find<QStatusBar>("StatusBar1")->height() >= ui::Px(255));
    const QList<QSize> sizes = f.window.windowIcon().availableSizes();
    for (int s : {16, 32, 48})
        QVERIFY2(sizes.contains(QSize(s, s)), qPrintable(QString::number(s)));
    // Shown in the centre of the screen.
    QVERIFY(f.window.Load());
    f.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    const QPoint centre = f.window.screen()->availableGeometry().center();
    QVERIFY((f.window.frameGeometry().center() - centre).manhattanLength() <= 2);
}

void Form1Test::designTimeState() {
    Fixture f;
    QVERIFY(!f.Find<QProgressBar>("ProgressBar1")->isVisibleTo(&f.window));
    QCOMPARE(f.Find<QProgressBar>("ProgressBar1")->minimum(), 0);
    QCOMPARE(f.Find<QProgressBar>("ProgressBar1")->maximum(), 100);
    QCOMPARE(f.Find<QComboBox>("Combo1")->count(), 0);
    QCOMPARE(f.CheckedPorts(), QStringList{"LPT1"});
    QVERIFY(!f.window.findChild<QTimer*>("Timer1")->isActive());
    auto* speed = f.Find<QSlider>("Speed");
    QCOMPARE(speed->minimum(), 0);
    QCOMPARE(speed->maximum(), 10000);
    QCOMPARE(speed->pageStep(), 500);
    QCOMPARE(speed->singleStep(), 1);
    QCOMPARE(speed->orientation(), Qt::Horizontal);
    for (const char* b : {"DownLoad", "OpenFile", "Run", "ReadID", "Verify", "Close"}) {
        QVERIFY(f.Find<QPushButton>(b)->isEnabled());
    }
    QVERIFY(!f.Find<QComboBox>("Combo1")->isEditable());
}

// ---- Port selection and options ----

void Form1Test::portSelection_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("item");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("addr");
    QTest::addColumn<QString>("checked");
    QTest::newRow("combo LPT2") << "combo" << 1 << "278H(LPT2)"
                                << "&H278"
                                << "LPT2";
    QTest::newRow("combo LPT3") << "combo" << 2 << "3BCH(LPT3)"
                                << "&H3BC"
                                << "LPT3";
    QTest::newRow("menu LPT3") << "menu" << 2 << "3BCH(LPT3)"
                               << "&H3BC"
                               << "LPT3";
    QTest::newRow("menu LPT2") << "menu" << 1 << "278H(LPT2)"
                               << "&H278"
                               << "LPT2";
    QTest::newRow("menu LPT1 after LPT3") << "menu" << 0 << "378H(LPT1)"
                                          << "&H378"
                                          << "LPT1";
}

void Form1Test::portSelection() {
    QFETCH(QString, how);
    QFETCH(int, item);
    QFETCH(QString, shown);
    QFETCH(QString, addr);
    QFETCH(QString, checked);
    Fixture f;
    f.store.values["PortAddr"] = item == 0 ? "&H3BC" : "&H378";
    QVERIFY(f.window.Load());
    f.log.clear();
    auto* combo = f.Find<QComboBox>("Combo1");
    if (how == "combo") {
        // The user picks the item with the keyboard, as from the open list.
        combo->setFocus();
        for (int i = combo->currentIndex(); i < item; ++i)
            QTest::keyClick(combo, Qt::Key_Down);
    } else {
        f.Action(QStringLiteral("LPT%1").arg(item + 1))->trigger();
    }
    QCOMPARE(combo->currentText(), shown);
    QCOMPARE(f.window.PortAddr(), addr);
    QCOMPARE(f.CheckedPorts(), QStringList{checked});
    // Neither the old nor the new port is touched.
    QVERIFY2(f.log.isEmpty(), qPrintable(f.log.join(", ")));
}

void Form1Test::choosingTheSelectedPortAgainChangesNothing() {
    Fixture f;
    f.store.values["PortAddr"] = "&H278";
    QVERIFY(f.window.Load());
    f.Action("LPT2")->trigger();
    QCOMPARE(f.window.PortAddr(), QString("&H278"));
    QCOMPARE(f.CheckedPorts(), QStringList{"LPT2"});
    emit f.Find<QComboBox>("Combo1")->activated(1);
    QCOMPARE(f.window.PortAddr(), QString("&H278"));
    QCOMPARE(f.CheckedPorts(), QStringList{"LPT2"});
}

void Form1Test::optionSyncAndToggle() {
    Fixture f;
    QVERIFY(f.window.Load());
    auto* check1 = f.Find<QCheckBox>("Check1");
    auto* check2 = f.Find<QCheckBox>("Check2");
    QAction* verify = f.Action("AutoVerify");
    QAction* run = f.Action("AutoRun");

    // The user clicks the box: the menu mark follows.
    QTest::mouseClick(check1, Qt::LeftButton);
    QVERIFY(check1->isChecked());
    QVERIFY(verify->isChecked());
    QVERIFY(!run->isChecked());
    // The menu item while the box is checked clears both.
    verify->trigger();
    QVERIFY(!check1->isChecked());
    QVERIFY(!verify->isChecked());
    // And sets both when it is not.
    run->trigger();
    QVERIFY(check2->isChecked());
    QVERIFY(run->isChecked());
    QCOMPARE(f.window.CommandConsole().AutoRun(), 1);
    QCOMPARE(f.window.CommandConsole().AutoVerify(), 0);
    // A change made by the program is followed too.
    check2->setChecked(false);
    QVERIFY(!run->isChecked());
}

// ---- Open-file step ----

void Form1Test::openFileCancelChangesNothing() {
    Fixture f;
    f.store.values["FileDir"] = "/some/where.hex";
    QVERIFY(f.window.Load());
    QStringList asked;
    QWidget* asked_parent = nullptr;
    f.window.SetFileChooser(
        [&](QWidget* parent, const QString& title, const QString& start, const QString& filter) {
            asked << title << start << filter;
            asked_parent = parent;
            return ui::FileChoice{ui::FileChoice::Outcome::Cancelled, {}};
        });
    QTest::mouseClick(f.Find<QPushButton>("OpenFile"), Qt::LeftButton);
    const QStringList expected = {"装载文件", "/some/where.hex",
                                  "HEX文件 (*.hex *.ihx);;所有文件 (*)"};
    QCOMPARE(asked, expected);
    QCOMPARE(asked_parent, &f.window);
    QCOMPARE(f.Find<QLineEdit>("FileDir")->text(), QString("/some/where.hex"));
    QVERIFY(f.messages.empty());
    // The menu item is the same step.
    f.Action("Open")->trigger();
    QCOMPARE(asked.size(), 6);
    QVERIFY(f.messages.empty());
    // With no file named the dialog starts in the user's home.
    f.Find<QLineEdit>("FileDir")->clear();
    f.Action("Open")->trigger();
    QCOMPARE(asked.value(7), QDir::homePath());
}

void Form1Test::openFileChosenIsShownAndScanned_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("messages");
    QTest::addColumn<QList<int>>("pages");
    QTest::addColumn<bool>("note");  // the status line says the word at 0x14 goes out as 0xFF
    QTest::newRow("good file") << ReadAll(Data("objcopy_program1200_at_1f8.hex")) << 0
                               << QList<int>{0, 1, 2, 3} << false;
    QTest::newRow("bad checksum") << QByteArray(":0400000001020304F1\r\n:00000001FF\r\n") << 2
                                  << QList<int>{} << false;
    QTest::newRow("no colon") << QByteArray("0400000001020304F2\r\n:00000001FF\r\n") << 2
                              << QList<int>{} << false;
    QTest::newRow("data in the loader word")
        << QByteArray(":080010000102030405060708C4\r\n:00000001FF\r\n") << 0 << QList<int>{0}
        << true;
    QTest::newRow("0xFF in the loader word")
        << QByteArray(":0800100001020304FFFFFFFFE2\r\n:00000001FF\r\n") << 0 << QList<int>{0}
        << false;
}

void Form1Test::openFileChosenIsShownAndScanned() {
    QFETCH(QByteArray, content);
    QFETCH(int, messages);
    QFETCH(QList<int>, pages);
    QFETCH(bool, note);
    QTemporaryDir dir;
    const QString path = dir.filePath("中文 名.hex");
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    Fixture f;
    QVERIFY(f.window.Load());
    f.window.FileScanner().PageMap.fill(1);
    f.window.SetFileChooser([&](QWidget*, const QString&, const QString&, const QString&) {
        return ui::FileChoice{ui::FileChoice::Outcome::Chosen, path};
    });
    f.Action("Open")->trigger();
    QCOMPARE(f.Find<QLineEdit>("FileDir")->text(), path);
    QCOMPARE(int(f.messages.size()), messages);
    // Every box about the file in one form: the reason first, with the line, then the box
    // that the file was not taken.
    for (const Message& m : f.messages) {
        QCOMPARE(m.icon, MessageIcon::Error);
        QCOMPARE(m.title, QString("错误"));
        QVERIFY2(m.text.endsWith("HEX文件行：1"), qPrintable(m.text));
    }
    if (messages == 2) {
        QVERIFY(f.messages[0].text.startsWith("错误的HEX文件。错误原因："));
        QVERIFY(f.messages[1].text.startsWith("错误的HEX文件，打开文件失败。"));
    }
    QList<int> marked;
    for (int i = 0; i < HexScanner::kPageMapSize; ++i) {
        if (f.window.FileScanner().PageMap[std::size_t(i)] == 1)
            marked << i;
    }
    if (messages == 0)
        QCOMPARE(marked, pages);
    // A note on the status line, no box: the file is good.
    const QString status = f.Find<QLabel>("Status")->text();
    if (note) {
        QCOMPARE(status, QString::fromStdString(LoaderWordNote()));
        QVERIFY(status.startsWith("注意：文件在闪存偏移0x14至0x17处的数据不是0xFF。"));
    } else {
        QVERIFY2(!status.contains("0x14"), qPrintable(status));
    }
    // Download and Verify read the file the box now names.
    QCOMPARE(QString::fromStdString(f.window.CommandConsole().FilePath()), path);
}

void Form1Test::openFileFailure() {
    Fixture f;
    QVERIFY(f.window.Load());
    const QString before = f.Find<QLineEdit>("FileDir")->text();
    f.window.SetFileChooser([](QWidget*, const QString&, const QString&, const QString&) {
        return ui::FileChoice{ui::FileChoice::Outcome::Failed, QStringLiteral("/x.hex")};
    });
    QTest::mouseClick(f.Find<QPushButton>("OpenFile"), Qt::LeftButton);
    QCOMPARE(f.messages.size(), std::size_t{1});
    QCOMPARE(f.messages[0].text, QString("打开文件时发生错误\n“/x.hex”"));
    QCOMPARE(f.messages[0].title, QString("错误"));
    QCOMPARE(f.messages[0].icon, MessageIcon::Error);
    QCOMPARE(f.Find<QLineEdit>("FileDir")->text(), before);
}

// ---- Clock, progress, console ----

void Form1Test::clockTicks() {
    Fixture f;
    QVERIFY(f.window.Load());
    QLabel* time = f.window.Panel("time");
    QVERIFY(time->text().contains(QRegularExpression("\\d\\d")));
    time->setText("-");
    QVERIFY(QTest::qWaitFor([&] { return time->text() != "-"; }, 1500));
    // The text is the time of day now, to within a second.
    const QTime now = QTime::currentTime();
    QVERIFY(time->text() == ui::TimeOfDayText(now) ||
            time->text() == ui::TimeOfDayText(now.addSecs(-1)));
}

void Form1Test::progressBarCoversTheStatusLine() {
    Fixture f;
    QVERIFY(f.window.Load());
    f.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    auto* bar = f.Find<QProgressBar>("ProgressBar1");
    auto* line = f.Find<QLabel>("Status");
    QVERIFY(bar->geometry().contains(line->geometry()));
    f.window.CommandConsole().SetStatusLine("下载成功！");
    f.window.CommandConsole().SetProgressVisible(true);
    QVERIFY(bar->isVisible());
    // The bar lies above the label wherever the label is.
    QWidget* frame = line->parentWidget();
    for (const QPoint& p :
         {line->geometry().topLeft(), line->geometry().center(), line->geometry().bottomRight()}) {
        QCOMPARE(frame->childAt(p), bar);
    }
    f.window.CommandConsole().SetProgressValue(33.3333f);
    QCOMPARE(bar->value(), 33);
    // The bar shows its percentage.
    QVERIFY(bar->isTextVisible());
    QCOMPARE(bar->text(), QString("33%"));
    QCOMPARE(f.window.ProgressValue(), 33.3333f);
    f.window.CommandConsole().SetProgressVisible(false);
    QVERIFY(!bar->isVisible());
    QVERIFY(line->isVisible());
    QCOMPARE(line->text(), QString("下载成功！"));
}

void Form1Test::consoleTexts_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("info") << "info" << QByteArray("Chip ID:ADuC7026") << "Chip ID:ADuC7026";
    // A window control ends its text at the first NUL: the chip ID carries the rest of the
    // packet buffer behind it.
    QTest::newRow("info NUL") << "info" << QByteArray("Chip ID:ADuC7\0\x07\x0E", 16)
                              << "Chip ID:ADuC7";
    QTest::newRow("status") << "status" << QByteArray("Erase page") << "Erase page";
    QTest::newRow("status line") << "Status" << QByteArray("芯片ID：ADuC7026")
                                 << "芯片ID：ADuC7026";
    QTest::newRow("status line empty") << "Status" << QByteArray("") << "";
}

void Form1Test::consoleTexts() {
    QFETCH(QString, target);
    QFETCH(QByteArray, text);
    QFETCH(QString, shown);
    Fixture f;
    const std::string s(text.constData(), std::size_t(text.size()));
    QLabel* label = f.window.Panel(target);
    if (target == "info")
        f.window.CommandConsole().SetInfo(s);
    if (target == "status")
        f.window.CommandConsole().SetStatus(s);
    if (target == "Status") {
        f.window.CommandConsole().SetStatusLine(s);
        label = f.Find<QLabel>("Status");
    }
    QCOMPARE(label->text(), shown);
}

void Form1Test::messageBoxShowsIconTitleAndText() {
    struct Case {
        std::string text;
        MessageIcon icon;
        std::string title;
        QString shown_text;
        QMessageBox::Icon shown_icon;
        QString shown_title;
    };
    const Case cases[] = {
        {"设备应答错误，下载被取消。\r\n下载至HEX文件行：7", MessageIcon::Error, "下载出错",
         "设备应答错误，下载被取消。\n下载至HEX文件行：7", QMessageBox::Critical, "下载出错"},
        {"请先读芯片ID", MessageIcon::Information, "芯片ID错误", "请先读芯片ID",
         QMessageBox::Information, "芯片ID错误"},
        {"no title", MessageIcon::None, "", "no title", QMessageBox::NoIcon, "Pelicoro"},
        // A title longer than its text: the box is made wide enough for the title bar.
        {"文件不存在。", MessageIcon::Error, "打开文件错误", "文件不存在。", QMessageBox::Critical,
         "打开文件错误"},
    };
    CallLog log;
    RecordingDriver driver(log);
    VirtualClock clock;
    RecordingStore store(log);
    ui::Form1 window(ParallelPortOn(driver), NoAdapters, clock, store);  // the real message box
    for (const Case& c : cases) {
        QString text, title;
        QMessageBox::Icon icon = QMessageBox::Warning;
        bool modal = false;
        int width = 0;
        Later later(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box != nullptr);
            modal = box->isModal();
            width = box->width();
            text = box->text();
            title = box->windowTitle();
            icon = box->icon();
            box->button(QMessageBox::Ok)->click();
        });
        window.CommandConsole().ShowMessage(c.text, c.icon, c.title);
        QVERIFY(modal);
        QCOMPARE(text, c.shown_text);
        QCOMPARE(title, c.shown_title);
        QCOMPARE(icon, c.shown_icon);
        // Room for the whole title beside the title bar's icon and buttons.
        const int title_px = QFontMetrics(QApplication::font("QMdiSubWindowTitleBar"))
                                 .horizontalAdvance(c.shown_title);
        QVERIFY2(width >= title_px + 150,
                 qPrintable(QStringLiteral("%1 px for a title of %2 px").arg(width).arg(title_px)));
    }
}

void Form1Test::consoleButtonsAndInputs() {
    Fixture f;
    f.store.values = {{"Speed", "1234"}, {"AutoVerify", "1"}, {"FileDir", "/f.hex"}};
    QVERIFY(f.window.Load());
    const std::pair<CommandButton, const char*> buttons[] = {{CommandButton::DownLoad, "DownLoad"},
                                                             {CommandButton::OpenFile, "OpenFile"},
                                                             {CommandButton::Run, "Run"},
                                                             {CommandButton::ReadID, "ReadID"},
                                                             {CommandButton::Verify, "Verify"}};
    for (const auto& [button, name] : buttons) {
        f.window.CommandConsole().SetButtonEnabled(button, false);
        QVERIFY(!f.Find<QPushButton>(name)->isEnabled());
        int disabled = 0;
        for (const auto& [other, other_name] : buttons) {
            disabled += f.Find<QPushButton>(other_name)->isEnabled() ? 0 : 1;
        }
        QCOMPARE(disabled, 1);
        QVERIFY(f.Find<QPushButton>("Close")->isEnabled());
        f.window.CommandConsole().SetButtonEnabled(button, true);
        QVERIFY(f.Find<QPushButton>(name)->isEnabled());
    }
    QCOMPARE(f.window.CommandConsole().SpeedPosition(), 1234);
    QCOMPARE(f.window.CommandConsole().FilePath(), std::string("/f.hex"));
    QCOMPARE(f.window.CommandConsole().AutoVerify(), 1);
    QCOMPARE(f.window.CommandConsole().AutoRun(), 0);
}

// ---- Commands on the simulated chip ----

void Form1Test::readIdWithoutChip() {
    SimFixture f(Data("objcopy_program77.hex"));
    f.pc.Faults().no_chip = true;
    QVERIFY(f.window->Load());
    f.Click("ReadID");
    QCOMPARE(f.StatusLine(), QString("读取芯片ID错误。请按开发板上的复位键后再试。"));
    QCOMPARE(f.Panel("status"), QString("Check ID failed"));
    QCOMPARE(f.Panel("info"), QString("No chip"));
    QVERIFY(f.AllCommandButtonsEnabled());
    QVERIFY(f.messages.empty());
    // Verify is refused without an identification and sends nothing.
    const int starts = f.watch.Starts();
    f.Click("Verify");
    QCOMPARE(f.messages.size(), std::size_t{1});
    QCOMPARE(f.messages[0].text, QString("请先读芯片ID"));
    QCOMPARE(f.messages[0].icon, MessageIcon::Information);
    QCOMPARE(f.Panel("status"), QString("Verify failed"));
    QCOMPARE(f.watch.Starts(), starts);
}

// A name pasted with white space around it (here a space before and a no-break space
// after): the title, the download and its verify all mean the file, and a missing one is
// named without the space, in quotes.
void Form1Test::invisibleSpaceAroundTheFileNameIsTrimmedForEveryUse() {
    const QString file = Data("objcopy_program1200_at_1f8.hex");
    SimFixture f(" " + file + QChar(0x00A0), 1, 0);
    QVERIFY(f.window->Load());
    QCOMPARE(f.window->windowTitle(), QString("objcopy_program1200_at_1f8.hex - Pelicoro"));
    f.Click("DownLoad");
    QVERIFY2(f.messages.empty(), f.messages.empty() ? "" : qPrintable(f.messages[0].text));
    QVERIFY2(f.StatusLine().startsWith("校验成功！"), qPrintable(f.StatusLine()));

    const QString missing = file + ".gone";
    f.Find<QLineEdit>("FileDir")->setText(missing + QChar(0x3000));
    f.Click("Verify");
    QCOMPARE(f.messages.size(), std::size_t{1});
    QCOMPARE(f.messages[0].text, "文件不存在。\n“" + missing + "”");
    QCOMPARE(f.messages[0].title, QString("打开文件错误"));
}

void Form1Test::downloadWithVerifyAndRunOnTheSimulatedChip() {
    const QString file = Data("objcopy_program1200_at_1f8.hex");
    const QByteArray program = ReadAll(Data("program1200.raw"));
    QCOMPARE(program.size(), 1200);
    SimFixture f(file, 1, 1);
    // Pages 0 to 4 hold something else before the download.
    for (std::size_t i = 0; i < 5 * 512; ++i)
        f.pc.MutableFlash()[i] = 0x00;
    QVERIFY(f.window->Load());
    f.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));

    std::vector<Sample> samples;
    QTimer sampler;
    sampler.setInterval(0);
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        if (!f.window->CommandRunning())
            return;
        auto* bar = f.Find<QProgressBar>("ProgressBar1");
        samples.push_back({f.Panel("status"), bar->isVisible(), bar->value(),
                           f.Find<QPushButton>("DownLoad")->isEnabled(), f.watch.Open()});
    });
    sampler.start();
    f.Click("DownLoad");
    sampler.stop();

    QVERIFY(f.messages.empty());
    // Run followed Verify; the panels and the line show the last command's result.
    QCOMPARE(f.Panel("info"), "Chip ID:" + SimChipId());
    QCOMPARE(f.Panel("status"), QString("Run OK"));
    // The last result, with the time the whole command took.
    QVERIFY2(
        QRegularExpression("^程序运行成功！ 用时 \\d+\\.\\d 秒$").match(f.StatusLine()).hasMatch(),
        qPrintable(f.StatusLine()));
    QVERIFY(!f.Find<QProgressBar>("ProgressBar1")->isVisible());
    QVERIFY(f.Find<QLabel>("Status")->isVisible());
    // The verify pass updated the bar last: 100 once it reached the end record (line 77).
    QCOMPARE(f.window->ProgressValue(), 100.0f);
    QCOMPARE(f.Find<QProgressBar>("ProgressBar1")->value(), 100);
    QVERIFY(f.AllCommandButtonsEnabled());
    QVERIFY(f.pc.Running());

    // The chip's flash: the erased part of page 0 reads 0xFF, the program follows at 0x1F8,
    // and page 4, which the file does not touch, kept its bytes.
    const auto& flash = f.pc.Flash();
    for (std::size_t i = 0; i < 0x1F8; ++i)
        QCOMPARE(int(flash[i]), 0xFF);
    for (int i = 0; i < program.size(); ++i) {
        QCOMPARE(int(flash[0x1F8 + std::size_t(i)]), int(std::uint8_t(program[i])));
    }
    for (std::size_t i = 0x1F8 + 1200; i < 0x800; ++i)
        QCOMPARE(int(flash[i]), 0xFF);
    QCOMPARE(int(flash[0x800]), 0x00);

    // The window was painted and answered meanwhile: it showed the steps with the bar up and
    // the buttons locked, never while a bus transaction was open.
    QVERIFY(samples.size() > 10);
    const QStringList steps = {"Status",     "Check chip ID", "Check ID OK",    "Erase...",
                               "Erase page", "Erase OK",      "Downloading...", "Downloading OK",
                               "Verify...",  "Verifying...",  "Verify OK",      "Run...",
                               "Run to",     "Run OK"};
    QSet<QString> seen;
    std::vector<int> write_progress;
    for (const Sample& s : samples) {
        QVERIFY2(steps.contains(s.status), qPrintable(s.status));
        QVERIFY(!s.in_transaction);
        seen.insert(s.status);
        if (s.status == "Downloading...") {
            QVERIFY(s.progress_visible);
            QVERIFY(!s.download_enabled);
            write_progress.push_back(s.progress);
        }
    }
    for (const char* step : {"Erase page", "Downloading...", "Verifying..."}) {
        QVERIFY2(seen.contains(step), step);
    }
    // The bar starts the write pass where the erase left it (100), then climbs.
    auto climb =
        std::find_if(write_progress.begin(), write_progress.end(), [](int v) { return v != 100; });
    QVERIFY(climb != write_progress.end());
    QVERIFY(std::is_sorted(climb, write_progress.end()));
    QVERIFY(write_progress.back() > 50);
    QVERIFY(f.window->PumpingClock().Pauses() >= 4);  // four page erases
}

void Form1Test::closeDuringCommandWaitsForItsEnd_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("close box") << "box";
    QTest::newRow("Exit button") << "button";
    QTest::newRow("Exit menu shortcut") << "ctrl+q";
}

void Form1Test::closeDuringCommandWaitsForItsEnd() {
    QFETCH(QString, how);
    SimFixture f(Data("objcopy_program1200_at_1f8.hex"));
    QVERIFY(f.window->Load());
    f.ShowActive();
    QSignalSpy unloaded(f.window.get(), &ui::Form1::unloaded);
    bool asked = false;
    QString line_at_once, bar_at_once;
    Later later(30, [&] {
        asked = f.window->CommandRunning();
        if (how == "box")
            f.window->windowHandle()->close();  // what the window system's close box does
        else if (how == "button")
            f.RealClick("Close");
        else
            QTest::keyClick(f.window->windowHandle(), Qt::Key_Q, Qt::ControlModifier);
        line_at_once = f.StatusLine();
        bar_at_once = f.Find<QProgressBar>("ProgressBar1")->text();
    });
    f.RealClick("DownLoad");
    QVERIFY(QTest::qWaitFor([&] { return !f.window->CommandRunning(); }, 10000));
    QVERIFY(asked);
    // Said at once, on the line and on the bar that may cover it.
    QCOMPARE(line_at_once, QString::fromUtf8(ui::CommandGuard::kCloseAfterCommandText));
    QVERIFY2(bar_at_once.contains(QString::fromUtf8(ui::CommandGuard::kCloseAfterCommandText)),
             qPrintable(bar_at_once));
    // The command ran to its end, then the window closed and shutdown ran.
    QVERIFY2(f.StatusLine().startsWith("下载成功！"), qPrintable(f.StatusLine()));
    QCOMPARE(unloaded.count(), 1);
    QVERIFY(!f.window->isVisible());
    QVERIFY(f.window->Unloaded());
    QCOMPARE(f.store.values["FileDir"], Data("objcopy_program1200_at_1f8.hex"));
}

void Form1Test::portFailureClosesTheWindowAfterTheCommand() {
    SimFixture f(Data("objcopy_program77.hex"));
    QVERIFY(f.window->Load());
    f.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    QSignalSpy unloaded(f.window.get(), &ui::Form1::unloaded);
    f.pc.Faults().fail_port_access = f.pc.PortAccesses() + 200;  // inside the identification
    bool running_at_message = false;
    f.window->SetMessagePresenter(
        [&](QWidget*, const QString& text, MessageIcon icon, const QString& title) {
            f.messages.push_back({text, icon, title});
            running_at_message = f.window->CommandRunning();
        });
    f.Click("DownLoad");
    QCOMPARE(f.messages.size(), std::size_t{1});
    QCOMPARE(f.messages[0].text, QString("并口错误！程序被迫关闭"));
    QCOMPARE(f.messages[0].title, QString("错误"));
    QCOMPARE(f.messages[0].icon, MessageIcon::Error);
    QVERIFY(running_at_message);
    QCOMPARE(unloaded.count(), 1);
    QVERIFY(!f.window->isVisible());
}

// ---- Input during a command ----

void Form1Test::inputDuringACommandIsDropped_data() {
    QTest::addColumn<QString>("input");
    // A click on another command button, a second click on the running one, a click on an
    // option box, Space on whatever button has the focus, the open shortcut.
    QTest::newRow("click Verify") << "click Verify";
    QTest::newRow("click DownLoad") << "click DownLoad";
    QTest::newRow("click ReadID") << "click ReadID";
    QTest::newRow("click Check1") << "click Check1";
    QTest::newRow("click Combo1") << "click Combo1";
    QTest::newRow("Space") << "space";
    QTest::newRow("Ctrl+O") << "ctrl+o";
}

// Each input arrives while the download erases (the chip kept busy), through the window
// system's path into the application. Nothing of it acts, then or after the command, and
// the focus is back on DownLoad.
void Form1Test::inputDuringACommandIsDropped() {
    QFETCH(QString, input);
    SimFixture f(Data("objcopy_program1200_at_1f8.hex"), 1, 0);
    QVERIFY(f.window->Load());
    int dialogs = 0;
    f.window->SetFileChooser([&](QWidget*, const QString&, const QString&, const QString&) {
        ++dialogs;
        return ui::FileChoice{ui::FileChoice::Outcome::Cancelled, {}};
    });
    f.ShowActive();
    QSignalSpy unloaded(f.window.get(), &ui::Form1::unloaded);

    bool delivered = false;
    QWidget* focus_during = nullptr;
    Later later(50, [&] {
        QVERIFY(f.window->CommandRunning());
        focus_during = QApplication::focusWidget();
        QWindow* w = f.window->windowHandle();
        if (input.startsWith("click "))
            f.RealClick(qPrintable(input.mid(6)));
        else if (input == "space")
            QTest::keyClick(w, Qt::Key_Space);
        else if (input == "ctrl+o")
            QTest::keyClick(w, Qt::Key_O, Qt::ControlModifier);
        else if (input == "f1")
            QTest::keyClick(w, Qt::Key_F1);
        delivered = true;
    });
    f.RealClick("DownLoad");
    QVERIFY(delivered);
    // Whatever had the focus meanwhile took no key (Space on Exit would close the window).
    QVERIFY(focus_during != nullptr);
    const int starts = f.watch.Starts();
    QTest::qWait(100);  // anything held back would act now

    QCOMPARE(f.watch.Starts(), starts);
    QVERIFY2(QRegularExpression("^校验成功！ 用时 \\d+\\.\\d 秒$").match(f.StatusLine()).hasMatch(),
             qPrintable(f.StatusLine()));
    QCOMPARE(f.Panel("status"), QString("Verify OK"));
    QVERIFY(f.messages.empty());
    QCOMPARE(unloaded.count(), 0);
    QVERIFY(f.window->isVisible());
    QVERIFY(f.Find<QCheckBox>("Check1")->isChecked());  // as stored
    QCOMPARE(f.window->PortAddr(), QString("&H378"));
    QCOMPARE(dialogs, 0);
    QVERIFY(f.window->HelpWin() == nullptr);
    QVERIFY(!f.Find<QComboBox>("Combo1")->view()->isVisible());
    QCOMPARE(QApplication::focusWidget(), f.Find<QPushButton>("DownLoad"));
    QVERIFY(f.AllCommandButtonsEnabled());

    // At rest the same input acts again: the window drops it only during a command.
    if (input == "click Check1") {
        f.RealClick("Check1");
        QVERIFY(!f.Find<QCheckBox>("Check1")->isChecked());
    }
    if (input == "ctrl+o") {
        QTest::keyClick(f.window->windowHandle(), Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(dialogs, 1);
    }
}

void Form1Test::menusOfferOnlyExitAndReadingDuringACommand() {
    SimFixture f(Data("objcopy_program1200_at_1f8.hex"));
    QVERIFY(f.window->Load());
    f.ShowActive();
    QStringList enabled_during;
    Later later(30, [&] {
        for (QAction* a : f.window->findChildren<QAction*>()) {
            if (a->isEnabled() && !a->objectName().isEmpty())
                enabled_during << a->objectName();
        }
    });
    f.RealClick("ReadID");  // fast: runs to its end before the timer
    f.RealClick("DownLoad");
    enabled_during.sort();
    // The menus still open (File, Settings, Commands, Help) and Exit is taken, and what only
    // shows something (the information windows, the help, the log); nothing else is.
    QCOMPARE(enabled_during, (QStringList{"AboutAuthor", "AboutDownloader", "DownloaderHelp",
                                          "Exit", "MessageLogItem"}));
    for (const char* name : {"Open", "LPT2", "AutoVerify", "AboutDownloader", "DownloaderHelp",
                             "DownLoadItem", "EraseChipItem", "ProductionItem"})
        QVERIFY2(f.window->findChild<QAction*>(name)->isEnabled(), name);
}

void Form1Test::escapeAsksWhetherToStop_data() {
    QTest::addColumn<QString>("answer");
    QTest::newRow("yes: stops") << "yes";
    QTest::newRow("no: goes on") << "no";
    QTest::newRow("unanswered: goes with the command") << "none";
}

// The window's own question box: the command goes on while it is open, and it goes when the
// command has ended.
void Form1Test::escapeAsksWhetherToStop() {
    QFETCH(QString, answer);
    SimFixture f(Data("objcopy_program1200_at_1f8.hex"));
    QVERIFY(f.window->Load());
    f.ShowActive();
    const auto open_question = []() -> QMessageBox* {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (box != nullptr && box->isVisible() && box->windowTitle() == "停止操作")
                return box;
        }
        return nullptr;
    };
    QPointer<QMessageBox> asked;
    QString text;
    QWidget* parent = nullptr;
    bool modal = true;
    int questions = 0;
    std::vector<float> progress_while_open;
    bool answered = false;
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        QMessageBox* box = open_question();
        if (box == nullptr || answered)
            return;
        if (box != asked) {
            ++questions;
            asked = box;
            text = box->text();
            parent = box->parentWidget();
            modal = box->isModal() || box->windowModality() != Qt::NonModal;
        }
        progress_while_open.push_back(f.window->ProgressValue());
        // Answered once the command was seen going on meanwhile.
        if (answer != "none" && progress_while_open.back() > progress_while_open.front() + 10) {
            answered = true;
            QTest::mouseClick(box->button(answer == "yes" ? QMessageBox::Yes : QMessageBox::No),
                              Qt::LeftButton);
        }
    });
    watch.start();
    Later later(50, [&] { QTest::keyClick(f.window->windowHandle(), Qt::Key_Escape); });
    f.RealClick("DownLoad");
    watch.stop();

    QCOMPARE(questions, 1);
    QVERIFY(text.contains("停止"));
    QCOMPARE(parent, f.window.get());
    QVERIFY(!modal);
    // The command went on while the question was open.
    QVERIFY(progress_while_open.size() >= 2);
    QVERIFY2(progress_while_open.back() > progress_while_open.front(),
             qPrintable(QString::number(progress_while_open.front())));
    QCOMPARE(answered, answer != "none");
    // No question is left behind the command.
    QVERIFY(open_question() == nullptr);
    QVERIFY(f.AllCommandButtonsEnabled());
    QVERIFY(!f.Find<QProgressBar>("ProgressBar1")->isVisible());
    if (answer == "yes") {
        QCOMPARE(f.window->LastOutcome(), CommandOutcome::Stopped);
        QCOMPARE(f.Panel("status"), QString("Stopped"));
        QCOMPARE(f.messages.size(), std::size_t{1});
        QCOMPARE(f.messages[0].title, QString("已停止"));
        // The flash was being erased or written: the line says so, without a time.
        QCOMPARE(f.StatusLine(), f.messages[0].text);
        QVERIFY(f.StatusLine().contains("擦除"));
        // The next command runs as usual: the stop request ended with the command.
        f.RealClick("DownLoad");
        QCOMPARE(f.window->LastOutcome(), CommandOutcome::Succeeded);
        QVERIFY(f.StatusLine().startsWith("下载成功！"));
    } else {
        QCOMPARE(f.window->LastOutcome(), CommandOutcome::Succeeded);
        QVERIFY(f.messages.empty());
        QVERIFY(f.StatusLine().startsWith("下载成功！"));
    }
    // Escape at rest asks nothing.
    QTest::keyClick(f.window->windowHandle(), Qt::Key_Escape);
    QCoreApplication::processEvents();
    QVERIFY(open_question() == nullptr);
}

// An answer that comes after its command has ended, or a second Escape while the question is
// open, asks or stops nothing more.
void Form1Test::lateStopAnswersCountForNothing() {
    SimFixture f(Data("objcopy_program1200_at_1f8.hex"));
    QVERIFY(f.window->Load());
    int questions = 0;
    std::function<void(bool)> answer;
    f.window->SetQuestionAsker(
        [&](QWidget*, const QString&, const QString&, std::function<void(bool)> a) -> QWidget* {
            ++questions;
            answer = std::move(a);
            return nullptr;
        });
    f.ShowActive();
    Later first(30, [&] { QTest::keyClick(f.window->windowHandle(), Qt::Key_Escape); });
    Later second(60, [&] { QTest::keyClick(f.window->windowHandle(), Qt::Key_Escape); });
    f.RealClick("DownLoad");
    QCOMPARE(questions, 1);
    QCOMPARE(f.window->LastOutcome(), CommandOutcome::Succeeded);
    // Yes to the first command's question, during the next command: it goes on.
    Later late(30, [&] { answer(true); });
    f.RealClick("DownLoad");
    QCOMPARE(f.window->LastOutcome(), CommandOutcome::Succeeded);
    QVERIFY(f.messages.empty());
}

// ---- Results that must not hide ----

void Form1Test::theLastResultIsWhatTheUserSees_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("messages");
    QTest::addColumn<QString>("step");
    // The erase refused: the line under the bar that is now hidden, with what the flash
    // may now hold.
    QTest::newRow("erase refused")
        << "refuse erase" << QString::fromStdString(PartlyChanged("擦除失败！")) << 0
        << "Erase page";
    // The write refused: its message, and the line says the download failed.
    QTest::newRow("write refused")
        << "refuse write" << QString::fromStdString(PartlyChanged("下载失败！")) << 1
        << "Downloading failed";
    // No chip: the box's text stays on the line once the box has gone; the earlier success
    // text is gone.
    QTest::newRow("no chip") << "no chip"
                             << "校验芯片ID错误。请检查电路是否正确连接" << 1 << "Check ID failed";
    // A damaged file: the reason box's text, on one line; the identification's "Check ID
    // OK" is not left as if it were the result.
    QTest::newRow("bad file") << "bad file"
                              << "错误的HEX文件。错误原因：校验和错误 HEX文件行：2" << 2
                              << "Downloading failed";
}

void Form1Test::theLastResultIsWhatTheUserSees() {
    QFETCH(QString, fault);
    QFETCH(QString, line);
    QFETCH(int, messages);
    QFETCH(QString, step);
    QTemporaryDir dir;
    SimFixture f(Data("objcopy_program1200_at_1f8.hex"));
    QVERIFY(f.window->Load());
    f.ShowActive();
    f.RealClick("ReadID");
    QVERIFY(f.StatusLine().startsWith("芯片ID："));
    if (fault == "bad file") {
        const QString bad = dir.filePath("bad.hex");
        QFile file(bad);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(":0400000001020304F2\r\n:0200000001020A\r\n:00000001FF\r\n");
        file.close();
        f.Find<QLineEdit>("FileDir")->setText(bad);
    }
    if (fault == "refuse erase")
        f.pc.Faults().refuse_packet = f.pc.FramedPackets() + 1;
    if (fault == "refuse write")
        f.pc.Faults().refuse_packet = f.pc.FramedPackets() + 5;  // after the four erases
    if (fault == "no chip")
        f.pc.Faults().no_chip = true;
    f.RealClick("DownLoad");
    QCOMPARE(f.StatusLine(), line);
    QCOMPARE(int(f.messages.size()), messages);
    QCOMPARE(f.Panel("status"), step);
    QVERIFY(!f.Find<QProgressBar>("ProgressBar1")->isVisible());
    QVERIFY(f.Find<QLabel>("Status")->isVisible());
    QVERIFY(f.AllCommandButtonsEnabled());
}

// Verify and Run before an identification: the refusal's box text stays on the line, and
// the step says the command failed. Read ID's success is the ID alone; a command that
// takes time says how long.
void Form1Test::refusalsAndResultsStayOnTheLine() {
    SimFixture f(Data("objcopy_program77.hex"));
    QVERIFY(f.window->Load());
    f.ShowActive();
    for (const char* button : {"Verify", "Run"}) {
        f.messages.clear();
        f.RealClick(button);
        QCOMPARE(f.messages.size(), std::size_t{1});
        QCOMPARE(f.StatusLine(), QString("请先读芯片ID"));
        QCOMPARE(f.Panel("status"), QString(button) + " failed");
    }
    f.RealClick("ReadID");
    QCOMPARE(f.StatusLine(), "芯片ID：" + SimChipId());
    f.RealClick("DownLoad");
    QVERIFY2(QRegularExpression("^下载成功！ 用时 \\d+\\.\\d 秒$").match(f.StatusLine()).hasMatch(),
             qPrintable(f.StatusLine()));
}

// ---- Simulated board ----

void Form1Test::simulatedBoardLineAndResetButton() {
    SimFixture f(Data("objcopy_program77.hex"));
    int resets = 0;
    f.window->SetSimulatedBoard("&H378", [&] {
        ++resets;
        f.pc.ResetChip();
    });
    QVERIFY(f.window->Load());
    f.ShowActive();
    const QString on_lpt1 = QString::fromUtf8(ui::SimulatorMenu::kSimulatedStatusText);
    QCOMPARE(f.StatusLine(), on_lpt1);
    // Another port chosen: the line says where the chip is and that the chosen port has none.
    f.window->findChild<QAction*>("LPT2")->trigger();
    QCOMPARE(f.StatusLine(), QString("模拟的 ADuC7026 接在 LPT1 上，LPT2 上没有芯片"));
    f.RealClick("ReadID");
    QCOMPARE(f.Panel("info"), QString("No chip"));
    f.window->findChild<QAction*>("LPT1")->trigger();
    f.RealClick("ReadID");
    QVERIFY(f.StatusLine().startsWith("芯片ID："));

    // After Run the kernel is silent until the board's reset button is pressed.
    f.RealClick("Run");
    QVERIFY(f.pc.Running());
    f.RealClick("ReadID");
    QCOMPARE(f.StatusLine(), QString("读取芯片ID错误。请按开发板上的复位键后再试。"));
    QAction* reset = f.window->findChild<QAction*>("ResetBoard");
    QVERIFY(reset != nullptr);
    QVERIFY(f.window->findChild<QMenu*>("Simulator")->actions().contains(reset));
    reset->trigger();
    QCOMPARE(resets, 1);
    QVERIFY(!f.pc.Running());
    f.RealClick("ReadID");
    QVERIFY(f.StatusLine().startsWith("芯片ID："));
}

// Without a reset of its own, the menu presses the button of the board behind the port the
// window opened: the simulated port's own controls.
void Form1Test::resetButtonPressesTheOpenedPortsBoard() {
    CallLog log;
    SystemClock clock;
    RecordingStore store{log};
    store.values = {{"Speed", "10000"}};
    std::vector<Message> messages;
    const auto opener = [](const PortRequest& chosen, Clock& link_clock) {
        PortRequest request = chosen;
        request.simulate = true;
        return OpenPort(request, link_clock);
    };
    ui::Form1 window(opener, NoAdapters, clock, store);
    RecordMessages(window, messages);
    window.SetSimulatedBoard("&H378");
    QVERIFY(window.Load());
    QVERIFY(window.Port() != nullptr && window.Port()->Simulator() != nullptr);
    auto* read_id = window.findChild<QPushButton*>("ReadID");
    auto* status = window.findChild<QLabel*>("Status");
    QTest::mouseClick(read_id, Qt::LeftButton);
    QVERIFY2(status->text().startsWith("芯片ID："), qPrintable(status->text()));
    // After Run the kernel is silent until the board's reset button is pressed.
    QTest::mouseClick(window.findChild<QPushButton*>("Run"), Qt::LeftButton);
    QTest::mouseClick(read_id, Qt::LeftButton);
    QCOMPARE(status->text(), QString("读取芯片ID错误。请按开发板上的复位键后再试。"));
    window.findChild<QAction*>("ResetBoard")->trigger();
    QCOMPARE(status->text(), QString("已按下模拟开发板上的复位键：芯片的下载程序又在等待命令。"));
    QTest::mouseClick(read_id, Qt::LeftButton);
    QVERIFY2(status->text().startsWith("芯片ID："), qPrintable(status->text()));
    QVERIFY(messages.empty());
    window.close();
}

// ---- Files: drop, recent list, title ----

namespace {

// Sends a drag entering the window and, when it was accepted, the drop. actions: what the
// source offers; the action taken comes back in taken.
bool DropOn(QWidget* window, QMimeData* mime, Qt::DropActions actions = Qt::CopyAction,
            Qt::KeyboardModifiers modifiers = Qt::NoModifier, Qt::DropAction* taken = nullptr) {
    const QPoint at = window->rect().center();
    QDragEnterEvent enter(at, actions, mime, Qt::LeftButton, modifiers);
    QApplication::sendEvent(window, &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(at, actions, mime, Qt::LeftButton, modifiers);
    QApplication::sendEvent(window, &drop);
    if (taken != nullptr)
        *taken = drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
    return drop.isAccepted() && enter.dropAction() == Qt::CopyAction;
}

}  // namespace

void Form1Test::droppedHexFileIsChosenAndScanned() {
    Fixture f;
    QVERIFY(f.window.Load());
    f.window.FileScanner().PageMap.fill(1);
    const QString file = Data("objcopy_program1200_at_1f8.hex");
    QMimeData other;
    other.setUrls({QUrl("https://example.org/a.hex")});
    QVERIFY(!DropOn(&f.window, &other));
    QMimeData two;
    two.setUrls({QUrl::fromLocalFile(file), QUrl::fromLocalFile(Data("objcopy_program77.hex"))});
    QVERIFY(!DropOn(&f.window, &two));
    QMimeData folder;
    folder.setUrls({QUrl::fromLocalFile(QDir::tempPath())});
    QVERIFY(!DropOn(&f.window, &folder));
    QCOMPARE(f.Find<QLineEdit>("FileDir")->text(), QString());

    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(file)});
    mime.setText(QUrl::fromLocalFile(file).toString());
    QVERIFY(DropOn(&f.window, &mime));
    QCOMPARE(f.Find<QLineEdit>("FileDir")->text(), file);
    // Scanned as by OpenFile: the page map is the file's.
    QList<int> marked;
    for (int i = 0; i < HexScanner::kPageMapSize; ++i) {
        if (f.window.FileScanner().PageMap[std::size_t(i)] == 1)
            marked << i;
    }
    QCOMPARE(marked, (QList<int>{0, 1, 2, 3}));
    QVERIFY(f.messages.empty());
    QCOMPARE(f.window.windowTitle(), QString("objcopy_program1200_at_1f8.hex - Pelicoro"));
    QCOMPARE(f.window.RecentFiles(), QStringList{file});
    // The file box does not take the drop as text.
    QVERIFY(!f.Find<QLineEdit>("FileDir")->acceptDrops());

    // A source that proposes a move (a file manager with Shift held) gets a copy: the file
    // is read, and its source must not be deleted.
    QMimeData moved;
    moved.setUrls({QUrl::fromLocalFile(Data("objcopy_program77.hex"))});
    QDropEvent probe(QPointF(), Qt::CopyAction | Qt::MoveAction, &moved, Qt::LeftButton,
                     Qt::ShiftModifier);
    QCOMPARE(probe.proposedAction(), Qt::MoveAction);
    Qt::DropAction taken = Qt::IgnoreAction;
    QVERIFY(DropOn(&f.window, &moved, Qt::CopyAction | Qt::MoveAction, Qt::ShiftModifier, &taken));
    QCOMPARE(taken, Qt::CopyAction);
    QCOMPARE(f.Find<QLineEdit>("FileDir")->text(), Data("objcopy_program77.hex"));
}

// A refused file enters neither the recent list nor the title, and the earlier result goes
// from the window; its reason stays on the line.
void Form1Test::refusedFileLeavesNoTrace() {
    QTemporaryDir dir;
    const QString good = dir.filePath("good.hex");
    const QString bad = dir.filePath("bad.hex");
    for (const auto& [path, text] :
         {std::pair{good, QByteArray(":0400000001020304F2\r\n:00000001FF\r\n")},
          std::pair{bad,
                    QByteArray(":0400000001020304F2\r\n:0200000001020A\r\n:00000001FF\r\n")}}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    Fixture f;
    QVERIFY(f.window.Load());
    QString next;
    f.window.SetFileChooser([&](QWidget*, const QString&, const QString&, const QString&) {
        return ui::FileChoice{ui::FileChoice::Outcome::Chosen, next};
    });
    auto* line = f.Find<QLabel>("Status");
    const auto earlier_result = [&] {
        f.window.CommandConsole().SetStatus("Verify OK");
        f.window.CommandConsole().SetStatusLine("校验成功！ 用时 0.1 秒");
    };
    earlier_result();
    next = good;
    f.Action("Open")->trigger();
    QCOMPARE(f.window.RecentFiles(), QStringList{good});
    QCOMPARE(f.window.windowTitle(), QString("good.hex - Pelicoro"));
    QCOMPARE(line->text(), QString());
    QCOMPARE(f.window.Panel("status")->text(), QString("Status"));

    // Four refused files push nothing out.
    for (int i = 0; i < 4; ++i) {
        earlier_result();
        f.messages.clear();
        next = bad;
        f.Action("Open")->trigger();
        QCOMPARE(f.messages.size(), std::size_t{2});
        QCOMPARE(f.Find<QLineEdit>("FileDir")->text(), bad);
        QCOMPARE(f.window.windowTitle(), QString("Pelicoro"));
        QCOMPARE(line->text(), QString("错误的HEX文件。错误原因：校验和错误 HEX文件行：2"));
        QCOMPARE(f.window.Panel("status")->text(), QString("Status"));
    }
    next = dir.filePath("missing.hex");
    f.Action("Open")->trigger();
    QCOMPARE(line->text(), "文件不存在。 “" + next + "”");
    QCOMPARE(f.window.windowTitle(), QString("Pelicoro"));
    QCOMPARE(f.window.RecentFiles(), QStringList{good});

    // The good one again, from the list: back in the title.
    f.window.findChild<QMenu*>("RecentFiles")->actions()[0]->trigger();
    QCOMPARE(f.window.windowTitle(), QString("good.hex - Pelicoro"));
    QCOMPARE(line->text(), QString());
    QVERIFY(f.window.close());
    QCOMPARE(f.store.values["RecentFile1"], good);
    QCOMPARE(f.store.values.value("RecentFile2"), QString());
}

void Form1Test::fileNamedOnTheCommandLineIsForThisRunOnly_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("left as given") << "none";
    QTest::newRow("chosen in the window") << "dialog";
    QTest::newRow("typed in the box") << "typed";
}

void Form1Test::fileNamedOnTheCommandLineIsForThisRunOnly() {
    QFETCH(QString, how);
    const QString chosen = Data("objcopy_program77.hex");
    Fixture f;
    f.store.values = {{"FileDir", "/stored/a.hex"}};
    f.window.SetFileOverride(Data("objcopy_program1200_at_1f8.hex"));
    QVERIFY(f.window.Load());
    auto* box = f.Find<QLineEdit>("FileDir");
    QCOMPARE(box->text(), Data("objcopy_program1200_at_1f8.hex"));
    QString want = "/stored/a.hex";
    if (how == "dialog") {
        f.window.SetFileChooser([&](QWidget*, const QString&, const QString&, const QString&) {
            return ui::FileChoice{ui::FileChoice::Outcome::Chosen, chosen};
        });
        f.Action("Open")->trigger();
        want = chosen;
    } else if (how == "typed") {
        QTest::keyClicks(box, "x");
        want = Data("objcopy_program1200_at_1f8.hex") + "x";
    }
    QVERIFY(f.window.close());
    QCOMPARE(f.store.values["FileDir"], want);
}

void Form1Test::recentFilesAndTitle() {
    QTemporaryDir dir;
    QStringList files;
    for (int i = 1; i <= 6; ++i) {
        files << dir.filePath(QStringLiteral("p%1 & x.hex").arg(i));
        QFile file(files.last());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(":0400000001020304F2\r\n:00000001FF\r\n");
    }
    Fixture f;
    f.store.values = {{"RecentFile1", files[0]}, {"RecentFile2", "relative.hex"}};
    QVERIFY(f.window.Load());
    QCOMPARE(f.window.windowTitle(), QString("Pelicoro"));
    auto* recent = f.window.findChild<QMenu*>("RecentFiles");
    QVERIFY(f.window.findChild<QMenu*>("File")->actions().contains(recent->menuAction()));
    QCOMPARE(recent->actions().size(), 1);
    QCOMPARE(recent->actions()[0]->text(), "&1 " + QString(files[0]).replace("&", "&&"));

    // Nothing chosen: the list is not written at shutdown.
    {
        Fixture g;
        g.store.values = f.store.values;
        QVERIFY(g.window.Load());
        g.log.clear();
        QVERIFY(g.window.close());
        QVERIFY2(!g.log.join(",").contains("RecentFile"), qPrintable(g.log.join(",")));
    }

    QString next;
    f.window.SetFileChooser([&](QWidget*, const QString&, const QString&, const QString&) {
        return ui::FileChoice{ui::FileChoice::Outcome::Chosen, next};
    });
    for (int i = 1; i < 6; ++i) {
        next = files[i];
        f.Action("Open")->trigger();
    }
    // The newest first, four at most.
    QCOMPARE(f.window.RecentFiles(), (QStringList{files[5], files[4], files[3], files[2]}));
    QCOMPARE(recent->actions().size(), 4);
    QCOMPARE(f.window.windowTitle(), QString("p6 & x.hex - Pelicoro"));
    // Choosing one from the menu takes it like the dialog, and moves it to the top.
    f.messages.clear();
    recent->actions()[2]->trigger();
    QCOMPARE(f.Find<QLineEdit>("FileDir")->text(), files[3]);
    QCOMPARE(f.window.RecentFiles().first(), files[3]);
    QVERIFY(f.messages.empty());
    QCOMPARE(f.window.windowTitle(), QString("p4 & x.hex - Pelicoro"));

    f.log.clear();
    QVERIFY(f.window.close());
    QCOMPARE(f.store.values["RecentFile1"], files[3]);
    QCOMPARE(f.store.values["RecentFile2"], files[5]);
    QCOMPARE(f.store.values["RecentFile4"], files[2]);
    // After the five, which keep their order.
    QCOMPARE(f.log.indexOf(QRegularExpression("^write AutoRun=.*")) + 1,
             f.log.indexOf(QRegularExpression("^write RecentFile1=.*")));
}

void Form1Test::keyboardShortcuts() {
    Fixture f;
    QVERIFY(f.window.Load());
    QCOMPARE(f.Action("Open")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
    QCOMPARE(f.Action("Exit")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    QCOMPARE(f.Action("DownloaderHelp")->shortcut(), QKeySequence(Qt::Key_F1));
    f.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    f.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f.window));
    QTest::keyClick(f.window.windowHandle(), Qt::Key_F1);
    QVERIFY(f.window.HelpWin() != nullptr);
    f.window.HelpWin()->close();
    f.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f.window));
    QSignalSpy unloaded(&f.window, &ui::Form1::unloaded);
    QTest::keyClick(f.window.windowHandle(), Qt::Key_Q, Qt::ControlModifier);
    QCOMPARE(unloaded.count(), 1);
}

// ---- I2C adapters ----

void Form1Test::portListWithAndWithoutAdapters_data() {
    QTest::addColumn<QStringList>("listed");  // "port|description"
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("shown");
    const QStringList lpt = {"378H(LPT1)", "278H(LPT2)", "3BCH(LPT3)"};
    QTest::newRow("no adapter") << QStringList{"lpt1|p", "lpt2|p", "lpt3|p"} << "&H278" << lpt
                                << "278H(LPT2)";
    QTest::newRow("two adapters after the parallel ports")
        << QStringList{"lpt1|p", "lpt2|p", "lpt3|p", "/dev/i2c-3|I2C adapter: CP2112",
                       "/dev/i2c-10|I2C adapter: i2c-tiny-usb"}
        << "/dev/i2c-10" << lpt + QStringList{"/dev/i2c-3", "/dev/i2c-10"} << "/dev/i2c-10";
    QTest::newRow("stored adapter not found is still offered")
        << QStringList{"/dev/i2c-1|I2C adapter: x"} << "/dev/i2c-4"
        << lpt + QStringList{"/dev/i2c-1", "/dev/i2c-4"} << "/dev/i2c-4";
    const QString by_id = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K5ZYX-if00-port0";
    QTest::newRow("a serial port by its long by-id name")
        << QStringList{by_id + "|serial port: FT232R USB UART"} << by_id << lpt + QStringList{by_id}
        << by_id;
}

void Form1Test::portListWithAndWithoutAdapters() {
    QFETCH(QStringList, listed);
    QFETCH(QString, stored);
    QFETCH(QStringList, items);
    QFETCH(QString, shown);
    CallLog log;
    RecordingDriver driver(log);
    VirtualClock clock;
    RecordingStore store(log);
    store.values["PortAddr"] = stored;
    std::vector<PortListing> listing;
    for (const QString& entry : listed)
        listing.push_back(
            {entry.section('|', 0, 0).toStdString(), entry.section('|', 1).toStdString()});
    QStringList opened;
    const auto opener = [&](const PortRequest& request, Clock& c) {
        const std::string& port = request.port;
        opened << QString::fromStdString(port);
        return OpenParallelPortOn(driver, ParallelPortNamed(port) ? port : "lpt1", c);
    };
    ui::Form1 window(
        opener, [&] { return listing; }, clock, store);
    std::vector<Message> messages;
    RecordMessages(window, messages);
    QVERIFY(window.Load());

    auto* combo = window.findChild<QComboBox*>("Combo1");
    QStringList got;
    for (int i = 0; i < combo->count(); ++i)
        got << combo->itemText(i);
    QCOMPARE(got, items);
    QCOMPARE(combo->currentText(), shown);
    QCOMPARE(window.PortAddr(), stored);
    // The menu offers the same ports in the same order, the one shown checked alone.
    QStringList menu;
    QStringList checked;
    for (QAction* a : window.findChild<QMenu*>("PortSelect")->actions()) {
        menu << a->objectName();
        if (a->isChecked())
            checked << a->objectName();
    }
    QCOMPARE(menu, QStringList({"LPT1", "LPT2", "LPT3"}) + items.mid(3));
    QCOMPARE(checked.size(), 1);
    // The box is narrower than a device path, but its list opens wide enough for each.
    const QFontMetrics metrics(combo->view()->font());
    for (const QString& item : items)
        QVERIFY2(combo->view()->minimumWidth() > metrics.horizontalAdvance(item), qPrintable(item));
    QCOMPARE(opened, QStringList{stored == "&H278" ? "lpt2" : stored});
    // An adapter's item names it, with the description from the listing.
    if (items.size() > 3 && listed.size() > 3) {
        QCOMPARE(combo->itemData(3, Qt::ToolTipRole).toString(), QString("I2C adapter: CP2112"));
        QCOMPARE(window.findChild<QAction*>("/dev/i2c-3")->text(),
                 QString("/dev/i2c-3  I2C adapter: CP2112(&4)"));
    }
}

// The window checks a chosen file on its own: a port that could not be opened is not tried
// again for it, and the check is the file's.
void Form1Test::choosingAFileOpensNoPort() {
    CallLog log;
    RecordingDriver driver(log);
    VirtualClock clock;
    RecordingStore store(log);
    QStringList opened;
    const auto opener = [&](const PortRequest& request, Clock& c) -> PortOpening {
        const std::string& port = request.port;
        opened << QString::fromStdString(port);
        if (port == "/dev/i2c-3")
            return PortOpening(SimulatorFailure("no flash image"));
        return OpenParallelPortOn(driver, port, c);
    };
    const auto lister = [] {
        std::vector<PortListing> ports = NoAdapters();
        ports.push_back({"/dev/i2c-3", "I2C adapter: simulated"});
        return ports;
    };
    ui::Form1 window(opener, lister, clock, store);
    std::vector<Message> messages;
    RecordMessages(window, messages);
    QVERIFY(window.Load());
    window.findChild<QAction*>("/dev/i2c-3")->trigger();
    QCOMPARE(opened, (QStringList{"lpt1", "/dev/i2c-3"}));
    QVERIFY(window.Port() == nullptr);
    const QString file = Data("objcopy_program1200_at_1f8.hex");
    window.SetFileChooser([&](QWidget*, const QString&, const QString&, const QString&) {
        return ui::FileChoice{ui::FileChoice::Outcome::Chosen, file};
    });
    window.findChild<QAction*>("Open")->trigger();
    QCOMPARE(opened, (QStringList{"lpt1", "/dev/i2c-3"}));
    QList<int> marked;
    for (int i = 0; i < HexScanner::kPageMapSize; ++i) {
        if (window.FileScanner().PageMap[std::size_t(i)] == 1)
            marked << i;
    }
    QCOMPARE(marked, (QList<int>{0, 1, 2, 3}));
    QVERIFY(messages.empty());
}

void Form1Test::choosingAnAdapterSwitchesTheLink() {
    AdapterFixture f("&H378");
    QVERIFY(f.window->Load());
    QCOMPARE(f.opened, QStringList{"lpt1"});
    QCOMPARE(f.measures, 1);
    auto* speed = f.Find<QSlider>("Speed");
    QVERIFY(speed->isEnabled());
    QCOMPARE(f.Find<QLabel>("SclFrequency")->text(), QString("≈ 17 kHz"));

    // The adapter: the parallel port is put to rest as at shutdown, the adapter opened on
    // the window's own clock (its pauses pump events) and started.
    f.log.clear();
    f.Find<QAction>("/dev/i2c-3")->trigger();
    QCOMPARE(f.Find<QComboBox>("Combo1")->currentText(), QString("/dev/i2c-3"));
    QCOMPARE(f.window->PortAddr(), QString("/dev/i2c-3"));
    QCOMPARE(f.CheckedPorts(), QStringList{"/dev/i2c-3"});
    QCOMPARE(f.log, (QStringList{"set 0x37A=196/1", "set 0x378=255/1", "shutdown"}));
    QCOMPARE(f.opened, (QStringList{"lpt1", "/dev/i2c-3"}));
    for (const Clock* c : f.link_clocks)
        QCOMPARE(c, static_cast<const Clock*>(&f.window->PumpingClock()));
    QVERIFY(f.window->PortStarted());
    QVERIFY(f.messages.empty());
    // The adapter makes the clock: the slider does nothing and says so, and no estimate.
    QVERIFY(!speed->isEnabled());
    QCOMPARE(speed->toolTip(), QString::fromUtf8(ui::Form1::kAdapterClockText));
    QVERIFY(f.Find<QLabel>("SclFrequency")->text().isEmpty());
    QVERIFY(!f.window->Port()->EstimateScl(speed->value()));
    QCOMPARE(f.measures, 1);

    // Back to a parallel port: opened, started and measured anew.
    f.log.clear();
    f.Find<QAction>("LPT2")->trigger();
    QCOMPARE(f.opened, (QStringList{"lpt1", "/dev/i2c-3", "lpt2"}));
    QCOMPARE(f.window->PortAddr(), QString("&H278"));
    QCOMPARE(f.CheckedPorts(), QStringList{"LPT2"});
    QCOMPARE(f.log.mid(0, 2), (QStringList{"init", "set 0x27A=15/1"}));
    QCOMPARE(f.measures, 2);
    QVERIFY(speed->isEnabled());
    QCOMPARE(speed->toolTip(), QString("下载速度选择"));
    // Between parallel ports nothing is sent and nothing measured.
    f.log.clear();
    f.Find<QAction>("LPT3")->trigger();
    QVERIFY(f.log.isEmpty());
    QCOMPARE(f.measures, 2);
    QCOMPARE(f.opened.size(), 3);

    // The adapter is what is saved when the run ends on it.
    f.Find<QAction>("/dev/i2c-3")->trigger();
    QVERIFY(f.window->close());
    QCOMPARE(f.store.values["PortAddr"], QString("/dev/i2c-3"));
}

void Form1Test::downloadThroughTheSimulatedAdapter() {
    const QByteArray program = ReadAll(Data("program1200.raw"));
    AdapterFixture f("/dev/i2c-3", Data("objcopy_program1200_at_1f8.hex"));
    QVERIFY(f.window->Load());
    QCOMPARE(f.opened, QStringList{"/dev/i2c-3"});
    QVERIFY(!f.Find<QSlider>("Speed")->isEnabled());
    f.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    const int pauses = f.window->PumpingClock().Pauses();
    f.Click("DownLoad");

    QVERIFY(f.messages.empty());
    QCOMPARE(f.window->LastOutcome(), CommandOutcome::Succeeded);
    QCOMPARE(f.window->Panel("info")->text(), "Chip ID:" + SimChipId());
    QCOMPARE(f.window->Panel("status")->text(), QString("Verify OK"));
    const auto& flash = f.adapter.Flash();
    for (int i = 0; i < program.size(); ++i)
        QCOMPARE(int(flash[0x1F8 + std::size_t(i)]), int(std::uint8_t(program[i])));
    // The erase waits were spent in the event loop; the parallel port was never touched.
    QVERIFY(f.window->PumpingClock().Pauses() >= pauses + 4);
    QVERIFY(f.log.filter(QRegularExpression("^(get|set|init)")).isEmpty());
    QVERIFY(f.adapter.FramedPackets() > 77);
}

void Form1Test::adapterUnpluggedDuringACommandLeavesTheWindowOpen() {
    AdapterFixture f("/dev/i2c-3", Data("objcopy_program77.hex"));
    QVERIFY(f.window->Load());
    f.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    QSignalSpy unloaded(f.window.get(), &ui::Form1::unloaded);
    f.adapter.Faults().fail_port_access = f.adapter.SystemCalls() + 12;  // after the erase
    f.Click("DownLoad");

    QCOMPARE(f.window->LastOutcome(), CommandOutcome::TransportFailed);
    QCOMPARE(f.messages.size(), std::size_t{1});
    QVERIFY2(f.messages[0].text.contains("已断开"), qPrintable(f.messages[0].text));
    QCOMPARE(f.messages[0].title, QString("I2C 适配器错误"));
    QCOMPARE(unloaded.count(), 0);
    QVERIFY(f.window->isVisible());
    QVERIFY(!f.Find<QProgressBar>("ProgressBar1")->isVisible());
    for (const char* b : {"DownLoad", "OpenFile", "Run", "ReadID", "Verify"})
        QVERIFY(f.Find<QPushButton>(b)->isEnabled());

    // Plugged in again, the next command reaches the chip.
    f.adapter.Faults().fail_port_access = 0;
    f.adapter.PlugIn();
    f.adapter.ResetChip();
    f.Click("ReadID");
    QCOMPARE(f.window->LastOutcome(), CommandOutcome::Succeeded);
    QCOMPARE(f.window->Panel("info")->text(), "Chip ID:" + SimChipId());
    QCOMPARE(f.messages.size(), std::size_t{1});
}

void Form1Test::sclEstimateBesideTheSlider_data() {
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("text");
    // 100 ns a line step, 1 ns an empty wait step: 3 × (100 + (10002 - position) × 10 + 1)
    // ns a period.
    QTest::newRow("slowest") << 0 << "≈ 3.3 kHz";
    QTest::newRow("default") << 8000 << "≈ 17 kHz";
    QTest::newRow("fastest") << 10000 << "≈ 2.8 MHz";
}

void Form1Test::sclEstimateBesideTheSlider() {
    QFETCH(int, position);
    QFETCH(QString, text);
    AdapterFixture f("&H378");
    f.store.values["Speed"] = "5000";
    QVERIFY(f.window->Load());
    f.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    auto* label = f.Find<QLabel>("SclFrequency");
    auto* speed = f.Find<QSlider>("Speed");
    QCOMPARE(label->text(), QString("≈ 6.7 kHz"));  // at 5000, as loaded
    speed->setValue(position);
    QCOMPARE(label->text(), text);
    QVERIFY(label->isVisible());
    QCOMPARE(f.measures, 1);
    // In the speed frame's caption line, at its right end, clear of the slider and the
    // caption, and wide enough for its text.
    QCOMPARE(label->parentWidget(), static_cast<QWidget*>(f.Find<QGroupBox>("Frame2")));
    QVERIFY(label->geometry().bottom() < speed->geometry().top());
    QVERIFY(label->geometry().right() < label->parentWidget()->width());
    QVERIFY(label->geometry().left() >
            label->fontMetrics().horizontalAdvance(QString("下载速度")) + 10);
    QVERIFY(label->width() >= label->fontMetrics().horizontalAdvance(text));
}

QTEST_MAIN(Form1Test)
#include "Form1Test.moc"
