// SPDX-License-Identifier: GPL-2.0-or-later
#include "ui/Form1.h"

#include <algorithm>
#include <initializer_list>

#include <QAbstractItemView>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QSpacerItem>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <optional>

#include "console/FilePath.h"
#include "operations/DownloadMode.h"
#include "operations/ProductionRun.h"
#include "ui/Appearance.h"
#include "ui/CommandsMenu.h"
#include "ui/DoctorWindow.h"
#include "ui/DownloadModeDialog.h"
#include "ui/Form2.h"
#include "ui/Form3.h"
#include "ui/HelpWindow.h"
#include "ui/PortCombo.h"
#include "ui/ProductionPanel.h"

namespace pelicoro::ui {

namespace {

QString Utf8(const std::string& text) {
    return QString::fromUtf8(text.data(), text.size());
}

QString Text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

QString Latin1(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<int>(text.size()));
}

QString PortAddrOfItem(int item) {
    return Latin1(kParallelPorts[static_cast<std::size_t>(item)].address);
}

// Client area, in twips: the controls above the status bar, which takes the height its
// panels need below them.
constexpr int kClientWidth = 5595;
constexpr int kStatusBarTop = 4110;

// Status bar panels. The designed widths (4411, 2999 and 2540 HIMETRIC: 167, 113 and 96
// pixels) add up to more than the bar, and "Chip ID:" with the chip's 24 characters needs
// about 180 pixels in this font; the info panel takes what the step texts and the clock
// leave over.
constexpr int kPanelStatusPx = 107;
constexpr int kPanelTimePx = 70;
constexpr int kPanelIndentPx = 1;

constexpr int kComboLeftPx = 57;  // just right of Label1
constexpr int kComboWidthPx = 94;
constexpr int kCheck1LeftPx = 152;
constexpr int kCheck2LeftPx = 260;
constexpr int kCheckWidthPx = 106;
constexpr int kInsetPx = 3;
constexpr int kCaptionMarginPx = 6;  // as the frame's own caption keeps from its left end

constexpr const char* kSpeedTip = TrNoop("下载速度选择");
constexpr const char* kSclFrequencyTip = TrNoop("按本机测得的端口和延时开销估计的 SCL 频率");
constexpr const char* kBaudTip =
    TrNoop("串口的波特率：芯片的下载程序跟随它（可以输入列表之外的速率）");

// The status line: one line of text; a text too long for it ends in "…" and is shown whole
// in the tooltip.
class StatusLine final : public QLabel {
public:
    StatusLine(const QString& text, QWidget* parent) : QLabel(text, parent) {}

    bool Elided() const { return fontMetrics().horizontalAdvance(text()) > contentsRect().width(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRect area = contentsRect();
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
        style()->drawItemText(&painter, area, int(alignment()), palette(), isEnabled(), shown,
                              foregroundRole());
    }
};

// The one local file a drag carries, or an empty string.
QString DraggedFile(const QMimeData* mime) {
    if (mime == nullptr || !mime->hasUrls() || mime->urls().size() != 1)
        return {};
    const QUrl url = mime->urls().first();
    if (!url.isLocalFile())
        return {};
    const QString path = url.toLocalFile();
    return QFileInfo(path).isFile() ? QDir::toNativeSeparators(path) : QString();
}

}  // namespace

FileChoice ShowOpenFileDialog(QWidget* parent, const QString& title, const QString& start,
                              const QString& filter) {
    const QString path = QFileDialog::getOpenFileName(parent, title, start, filter);
    if (path.isNull())
        return {FileChoice::Outcome::Cancelled, {}};
    return {FileChoice::Outcome::Chosen, path};
}

void FitTitle(QMessageBox& box) {
    // A message box sizes itself to its text; a window manager then cuts a longer title.
    // Room for the title's text plus the title bar's icon and buttons.
    constexpr int kTitleBarExtraPx = 160;
    const QFont title_font = QApplication::font("QMdiSubWindowTitleBar");
    const int needed =
        QFontMetrics(title_font).horizontalAdvance(box.windowTitle()) + kTitleBarExtraPx;
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        grid->addItem(new QSpacerItem(needed, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
}

bool AskQuestion(QWidget* parent, const QString& text, const QString& title) {
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No,
                    parent != nullptr && parent->isVisible() ? parent : nullptr);
    box.setDefaultButton(QMessageBox::No);
    FitTitle(box);
    return box.exec() == QMessageBox::Yes;
}

QWidget* OpenQuestion(QWidget* parent, const QString& text, const QString& title,
                      std::function<void(bool)> answer) {
    auto* box =
        new QMessageBox(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No,
                        parent != nullptr && parent->isVisible() ? parent : nullptr);
    box->setDefaultButton(QMessageBox::No);
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    FitTitle(*box);
    QObject::connect(box, &QMessageBox::finished, box, [answer = std::move(answer)](int result) {
        answer(result == QMessageBox::Yes);
    });
    box->show();
    return box;
}

void ShowMessageBox(QWidget* parent, const QString& text, MessageIcon icon, const QString& title) {
    QMessageBox::Icon qicon = QMessageBox::NoIcon;
    if (icon == MessageIcon::Error)
        qicon = QMessageBox::Critical;
    if (icon == MessageIcon::Information)
        qicon = QMessageBox::Information;
    // Before the window is shown (start-up failures) the box stands on its own, in the
    // middle of the screen.
    QMessageBox box(qicon, title, text, QMessageBox::Ok,
                    parent != nullptr && parent->isVisible() ? parent : nullptr);
    FitTitle(box);
    box.exec();
}

Form1::Form1(PortOpener opener, PortLister lister, Clock& clock, SettingsStore& store,
             QWidget* parent)
    : QMainWindow(parent),
      pumping_clock_(clock),
      store_(store),
      lister_(std::move(lister)),
      opener_(std::move(opener)),
      // The port is opened with what the window has set for it now.
      ports_(
          [this](const std::string& port, Clock& link_clock) {
              opened_request_ = Request();
              opened_request_.port = port;
              return opener_(opened_request_, link_clock);
          },
          pumping_clock_, console_),
      simulator_menu_(*this, ports_, guard_,
                      [this](const QString& text) { SetStatusLineText(text); }) {
    InitResources();
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(Text(kAppTitle));
    setWindowIcon(AppIcon());
    setFont(UiFont());
    // Fixed single border: no resizing, no minimise or maximise button.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setAcceptDrops(true);

    BuildControls();
    BuildMenus();
    BuildStatusBar();
    guard_.SetExits(close_, menuBar(), exit_);
    // Said on the status line and on the progress bar that may cover it.
    guard_.SetCloseNotice([this](const QString& notice) {
        SetStatusLineText(notice);
        progress_bar1_->setFormat(QStringLiteral("%p%  ") + notice);
    });
    WindowControls controls;
    controls.info = panel_info_;
    controls.status = panel_status_;
    controls.status_line = [this](const QString& text) { SetStatusLineText(text); };
    controls.progress = progress_bar1_;
    controls.download = download_;
    controls.open_file = open_file_;
    controls.run = run_;
    controls.read_id = read_id_;
    controls.verify = verify_;
    controls.speed = speed_;
    controls.file = file_dir_;
    controls.auto_verify = check1_;
    controls.auto_run = check2_;
    console_.Attach(std::move(controls));
    console_.SetLog(&log_);

    // The Commands menu, between Settings and Help; Return presses a focused button.
    CommandsMenuActions commands;
    commands.read_id = read_id_;
    commands.download = download_;
    commands.verify = verify_;
    commands.run = run_;
    commands.erase_chip = [this] { RunCommand(&Commands::EraseCommand, nullptr, true); };
    commands.ask = [this](const QString& text, const QString& title) {
        return confirm_(this, text, title);
    };
    commands.show_log = [this] { MessageLog_Click(); };
    commands.production = [this](bool shown) { ShowProduction(shown); };
    commands_menu_ = new CommandsMenu(*this, *menuBar(), menu_help_->menuAction(), commands);

    production_ = new ProductionPanel(log_);
    production_dock_ = new QDockWidget(this);
    production_dock_->setObjectName(QStringLiteral("ProductionDock"));
    production_dock_->setFeatures(QDockWidget::NoDockWidgetFeatures);
    production_dock_->setTitleBarWidget(new QWidget(production_dock_));
    production_dock_->setWidget(production_);
    production_dock_->setFixedWidth(Px(1800));
    addDockWidget(Qt::RightDockWidgetArea, production_dock_);
    production_dock_->hide();
    connect(production_, &ProductionPanel::startClicked, this, &Form1::RunProduction);
    connect(production_, &ProductionPanel::stopClicked, this, [this] { guard_.RequestStop(); });

    press_on_enter_ = new PressOnEnter(this);
    press_on_enter_->InstallOn(*this);

    // Reading is not a command: the information windows, the help and the log open while
    // one runs, and the production run's Stop button takes its click.
    reading_items_ = {about_downloader_, downloader_help_, about_author_,
                      commands_menu_->LogItem()};
    for (QAction* a : reading_items_)
        guard_.AllowDuringCommand(a);
    guard_.AllowDuringCommand(production_->StopButton());

    timer1_ = new QTimer(this);
    timer1_->setObjectName(QStringLiteral("Timer1"));
    connect(timer1_, &QTimer::timeout, this, &Form1::Timer1_Timer);

    // The client area is fixed; the menu bar sits above it.
    adjustSize();
    setFixedSize(sizeHint());
}

Form1::~Form1() {
    // Windows without a parent would outlive the main window in tests that skip shutdown.
    delete form2_.data();
    delete form3_.data();
    delete help_window_.data();
    // Before the log it shows goes.
    delete log_window_.data();
}

void Form1::BuildControls() {
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("ClientArea"));
    client->setFixedSize(Px(kClientWidth), Px(kStatusBarTop));
    setCentralWidget(client);

    auto frame = [client](const char* name, const char* caption, const char* tip, int top,
                          int height) {
        auto* box = new Frame(Text(caption), client);
        box->setObjectName(QString::fromLatin1(name));
        if (tip != nullptr)
            box->setToolTip(Text(tip));
        Place(box, 0, top, 5535, height);
        return box;
    };
    auto button = [](QWidget* parent, const char* name, const char* caption, const char* tip,
                     int left, int top) {
        auto* b = new QPushButton(Text(caption), parent);
        b->setObjectName(QString::fromLatin1(name));
        b->setToolTip(Text(tip));
        b->setAutoDefault(false);
        Place(b, left, top, 975, 495);
        return b;
    };

    frame4_ = frame("Frame4", Tr("目标文件"), nullptr, 0, 735);
    file_dir_ = new QLineEdit(Text("No file open"), frame4_);
    file_dir_->setObjectName(QStringLiteral("FileDir"));
    file_dir_->setToolTip(Text(Tr("装载的文件")));
    file_dir_->setPlaceholderText(Text("No file open"));
    // A file dropped onto the box is chosen like one dropped onto the window, not pasted in
    // as text.
    file_dir_->setAcceptDrops(false);
    connect(file_dir_, &QLineEdit::textChanged, this, [this] { UpdateTitle(); });
    // Typed in: the user's own choice, kept at exit like one made by the dialog.
    connect(file_dir_, &QLineEdit::textEdited, this, [this] { file_chosen_ = true; });
    Place(file_dir_, 120, 240, 4215, 270);
    open_file_ = button(frame4_, "OpenFile", "OpenFile", Tr("打开文件(*.hex格式)"), 4440, 150);
    connect(open_file_, &QPushButton::clicked, this, &Form1::OpenFile_Click);

    frame3_ = frame("Frame3", Tr("选项"), Tr("下载器相关设置。"), 840, 615);
    label1_ = new QLabel(Text(Tr("端口选择")), frame3_);
    label1_->setObjectName(QStringLiteral("Label1"));
    Place(label1_, 120, 255, 735, 255);
    auto* ports = new PortCombo(frame3_);
    ports->SetBeforePopup([this] { RefreshPortList(); });
    combo1_ = ports;
    combo1_->setObjectName(QStringLiteral("Combo1"));
    combo1_->setEditable(false);
    combo1_->setToolTip(Text(Tr("为设备选择一个合适的并口。一般地，并口在地址378H处。")));
    // Wider than designed, and the check boxes moved right to make room: the port names
    // must show whole beside the drop-down arrow in this font.
    combo1_->setGeometry(kComboLeftPx, Px(220), kComboWidthPx, Px(300));
    connect(combo1_, &QComboBox::activated, this, [this](int) { Combo1_Click(); });
    check1_ = new QCheckBox(Text(Tr("下载后自动校验")), frame3_);
    check1_->setObjectName(QStringLiteral("Check1"));
    check1_->setToolTip(Text(Tr("选中此项，下载完成后将自动校验数据。")));
    check1_->setGeometry(kCheck1LeftPx, Px(240), kCheckWidthPx, Px(255));
    connect(check1_, &QCheckBox::toggled, this, [this](bool) { Check1_Click(); });
    check2_ = new QCheckBox(Text(Tr("下载后自动运行")), frame3_);
    check2_->setObjectName(QStringLiteral("Check2"));
    check2_->setToolTip(Text(Tr("选中此项，下载完成后，将自动运行程序。")));
    check2_->setGeometry(kCheck2LeftPx, Px(240), kCheckWidthPx, Px(255));
    connect(check2_, &QCheckBox::toggled, this, [this](bool) { Check2_Click(); });

    frame2_ = frame("Frame2", Tr("下载速度"), Tr("下载速度选择"), 1560, 855);
    speed_ = new QSlider(Qt::Horizontal, frame2_);
    speed_->setObjectName(QStringLiteral("Speed"));
    speed_->setToolTip(Text(Tr(kSpeedTip)));
    speed_->setRange(0, settings::kSpeedMax);
    speed_->setPageStep(500);
    speed_->setSingleStep(1);
    speed_->setTickPosition(QSlider::TicksBelow);
    speed_->setTickInterval(500);
    speed_->setValue(5000);
    // Inset by the frame's border, which the slider would otherwise cover.
    speed_->setGeometry(kInsetPx, Px(240), Px(5535) - 2 * kInsetPx, Px(495));
    connect(speed_, &QSlider::valueChanged, this, [this] { UpdateSpeedControls(); });
    // The estimate stands in the frame's caption line, at its right end: the slider keeps
    // the whole width below it.
    scl_frequency_ = new QLabel(frame2_);
    scl_frequency_->setObjectName(QStringLiteral("SclFrequency"));
    scl_frequency_->setToolTip(Text(Tr(kSclFrequencyTip)));
    scl_frequency_->setAlignment(Qt::AlignCenter);
    scl_frequency_->setAutoFillBackground(true);  // covers the frame's line, as the caption does
    scl_frequency_->setGeometry(Px(5535) - kCaptionMarginPx - Px(1200), 0, Px(1200), Px(240));
    scl_frequency_->hide();
    // A serial port's rate stands in the slider's place: its loader follows the rate of what
    // it receives, so there is no bus clock to set.
    baud_label_ = new QLabel(Text(Tr("波特率")), frame2_);
    baud_label_->setObjectName(QStringLiteral("BaudLabel"));
    // As wide as its caption in either language, the choice just right of it.
    const int baud_label_width =
        baud_label_->fontMetrics().horizontalAdvance(baud_label_->text()) + 4;
    baud_label_->setGeometry(Px(120), Px(375), baud_label_width, Px(255));
    baud_choice_ = new QComboBox(frame2_);
    baud_choice_->setObjectName(QStringLiteral("Baud"));
    baud_choice_->setEditable(true);
    baud_choice_->setInsertPolicy(QComboBox::NoInsert);
    for (const std::uint32_t rate : settings::kCommonBauds)
        baud_choice_->addItem(QString::number(rate));
    baud_choice_->setCurrentText(QString::number(baud_));
    baud_choice_->setToolTip(Text(Tr(kBaudTip)));
    baud_choice_->setGeometry(Px(120) + baud_label_width + kInsetPx, Px(345), kComboWidthPx,
                              Px(300));
    connect(baud_choice_, &QComboBox::activated, this, [this](int) { Baud_Chosen(); });
    connect(baud_choice_->lineEdit(), &QLineEdit::editingFinished, this, &Form1::Baud_Chosen);
    baud_label_->hide();
    baud_choice_->hide();

    frame1_ = frame("Frame1", Tr("命令"), Tr("各种操作命令"), 2520, 855);
    read_id_ = button(frame1_, "ReadID", "ReadID", Tr("读取芯片ID"), 120, 240);
    download_ = button(frame1_, "DownLoad", "DownLoad", Tr("下载程序"), 1200, 240);
    verify_ = button(frame1_, "Verify", "Verify", Tr("校验数据"), 2280, 240);
    run_ = button(frame1_, "Run", "Run", Tr("运行"), 3360, 240);
    close_ = button(frame1_, "Close", "Exit",
                    Tr("退出程序（退出之后就可以去上QQ或者去论坛灌水了^_^）"), 4440, 240);
    connect(read_id_, &QPushButton::clicked, this,
            [this] { RunCommand(&Commands::ReadIdCommand, read_id_, false); });
    connect(download_, &QPushButton::clicked, this,
            [this] { RunCommand(&Commands::DownloadCommand, download_, true); });
    connect(verify_, &QPushButton::clicked, this,
            [this] { RunCommand(&Commands::VerifyCommand, verify_, true); });
    connect(run_, &QPushButton::clicked, this,
            [this] { RunCommand(&Commands::RunCommand, run_, true); });
    connect(close_, &QPushButton::clicked, this, &Form1::close);

    frame5_ = frame("Frame5", Tr("状态及进度"), Tr("状态及进度"), 3480, 615);
    status_ = new StatusLine(Text(Tr(kDesignStatusText)), frame5_);
    status_->setObjectName(QStringLiteral("Status"));
    // Kept inside its frame, so that the progress bar covers it whole.
    Place(status_, 120, 240, 5295, 255);
    progress_bar1_ = new QProgressBar(frame5_);
    progress_bar1_->setObjectName(QStringLiteral("ProgressBar1"));
    progress_bar1_->setRange(0, 100);
    progress_bar1_->setValue(0);
    progress_bar1_->setFormat(QStringLiteral("%p%"));
    progress_bar1_->setTextVisible(true);
    progress_bar1_->setGeometry(kInsetPx, Px(240), Px(5535) - 2 * kInsetPx, Px(255));
    progress_bar1_->hide();
}

void Form1::BuildMenus() {
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MenuBar"));
    auto menu = [this](QWidget* parent, const char* name, const char* caption) {
        auto* m = new QMenu(Text(caption), parent);
        m->setObjectName(QString::fromLatin1(name));
        return m;
    };
    auto item = [this](QMenu* m, const char* name, const char* caption) {
        auto* a = new QAction(Text(caption), this);
        a->setObjectName(QString::fromLatin1(name));
        m->addAction(a);
        return a;
    };

    menu_file_ = menu(bar, "File", Tr("文件(&F)"));
    bar->addMenu(menu_file_);
    open_ = item(menu_file_, "Open", Tr("打开(&O)"));
    open_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    menu_recent_ = menu(menu_file_, "RecentFiles", Tr("最近的文件(&R)"));
    menu_file_->addMenu(menu_recent_);
    menu_file_->addSeparator();
    exit_ = item(menu_file_, "Exit", Tr("退出(&X)"));
    exit_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    RebuildRecentMenu();
    connect(open_, &QAction::triggered, this, &Form1::OpenFile_Click);
    connect(exit_, &QAction::triggered, this, &Form1::close);

    menu_settings_ = menu(bar, "Settings", Tr("设置(&S)"));
    bar->addMenu(menu_settings_);
    menu_port_select_ = menu(menu_settings_, "PortSelect", Tr("端口选择(&P)"));
    menu_settings_->addMenu(menu_port_select_);
    connect(menu_port_select_, &QMenu::aboutToShow, this, [this] { RefreshPortList(); });
    lpt_group_ = new QActionGroup(this);
    lpt_group_->setExclusive(true);
    for (int i = 0; i < 3; ++i) {
        const ParallelPortEntry& entry = kParallelPorts[static_cast<std::size_t>(i)];
        const QString caption = ParallelPortItem(entry) + QStringLiteral("(&%1)").arg(i + 1);
        lpt_[i] =
            item(menu_port_select_, std::string(entry.name).c_str(), caption.toUtf8().constData());
        lpt_[i]->setCheckable(true);
        lpt_group_->addAction(lpt_[i]);
        connect(lpt_[i], &QAction::triggered, this, [this, i] { PortMenuStep(i); });
    }
    lpt_[0]->setChecked(true);
    auto_verify_ = item(menu_settings_, "AutoVerify", Tr("下载后自动校验(&V)"));
    auto_verify_->setCheckable(true);
    connect(auto_verify_, &QAction::triggered, this, &Form1::AutoVerify_Click);
    auto_run_ = item(menu_settings_, "AutoRun", Tr("下载后自动运行(&R)"));
    auto_run_->setCheckable(true);
    connect(auto_run_, &QAction::triggered, this, &Form1::AutoRun_Click);
    menu_settings_->addSeparator();
    download_mode_ = item(menu_settings_, "DownloadMode", Tr("下载模式的线...(&L)"));
    connect(download_mode_, &QAction::triggered, this, &Form1::DownloadMode_Click);

    menu_help_ = menu(bar, "Help", Tr("帮助(&H)"));
    bar->addMenu(menu_help_);
    about_downloader_ = item(menu_help_, "AboutDownloader", Tr("关于Pelicoro...(&A)"));
    downloader_help_ = item(menu_help_, "DownloaderHelp", Tr("Pelicoro帮助...(&H)"));
    downloader_help_->setShortcut(QKeySequence(Qt::Key_F1));
    about_author_ = item(menu_help_, "AboutAuthor", Tr("关于作者...(&C)"));
    check_connection_ = item(menu_help_, "CheckConnection", Tr("检查连接...(&K)"));
    connect(check_connection_, &QAction::triggered, this, &Form1::CheckConnection_Click);
    connect(about_downloader_, &QAction::triggered, this, &Form1::AboutDownloader_Click);
    connect(downloader_help_, &QAction::triggered, this, &Form1::DownloaderHelp_Click);
    connect(about_author_, &QAction::triggered, this, &Form1::AboutAuthor_Click);
}

void Form1::BuildStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("StatusBar1"));
    bar->setSizeGripEnabled(false);
    bar->setFixedWidth(Px(kClientWidth));
    auto panel = [bar](const char* key, const char* text, const char* tip, int width, int stretch) {
        auto* label = new QLabel(Text(text), bar);
        label->setObjectName(QString::fromLatin1(key));
        label->setToolTip(Text(tip));
        label->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
        label->setIndent(kPanelIndentPx);
        if (width > 0)
            label->setFixedWidth(width);
        label->setMinimumHeight(Px(255));
        bar->addWidget(label, stretch);
        return label;
    };
    panel_info_ = panel("info", "No chip", Tr("芯片信息"), 0, 1);
    panel_status_ = panel("status", "Status", Tr("显示当前状态"), kPanelStatusPx, 0);
    panel_time_ = panel("time", "", Tr("系统时间"), kPanelTimePx, 0);
}

void Form1::SetInitialStatusText(const QString& text) {
    SetStatusLineText(text);
}

void Form1::SetSimulatedBoard(const QString& adapter_port, std::function<void()> reset) {
    simulator_menu_.Attach(adapter_port, menu_help_->menuAction(), std::move(reset));
}

void Form1::SetStatusLineText(const QString& text) {
    // The whole text, which the line may cut short.
    log_.Add(MessageLog::Kind::Result, text);
    status_->setText(text);
    status_->setToolTip(static_cast<StatusLine*>(status_)->Elided() ? text : QString());
}

void Form1::UpdateTitle() {
    // A refused file is not the window's file.
    const QString path = Utf8(console_.FilePath());
    const QString name = path == refused_file_ ? QString() : QFileInfo(path).fileName();
    setWindowTitle(name.isEmpty() ? Text(kAppTitle)
                                  : name + QStringLiteral(" - ") + Text(kAppTitle));
}

QString Form1::PortAddr() const {
    return Utf8(port_addr_);
}

QString Form1::PortReason() const {
    const Link::StartResult& start = ports_.LastStart();
    return start.kind == Link::StartResult::Kind::Refused ? Utf8(start.reason) : QString();
}

QLabel* Form1::Panel(const QString& key) const {
    if (key == QLatin1String("info"))
        return panel_info_;
    if (key == QLatin1String("status"))
        return panel_status_;
    if (key == QLatin1String("time"))
        return panel_time_;
    return nullptr;
}

Form2* Form1::AboutWindow() const {
    return form2_.data();
}
Form3* Form1::AuthorWindow() const {
    return form3_.data();
}
DoctorWindow* Form1::DoctorWin() const {
    return doctor_window_.data();
}

HelpWindow* Form1::HelpWin() const {
    return help_window_.data();
}

QString Form1::ParallelPortItem(const ParallelPortEntry& entry) {
    // "&H378" and "LPT1" make "378H(LPT1)".
    return Latin1(entry.address.substr(2)) + QStringLiteral("H(") + Latin1(entry.name) + ')';
}

// ---- Start-up and shutdown ----

bool Form1::Load() {
    panel_time_->setText(TimeOfDayText());

    for (const ParallelPortEntry& entry : kParallelPorts)
        combo1_->addItem(ParallelPortItem(entry));

    // A file named on the command line stands in for the stored one for this run only.
    stored_file_dir_ = settings::ReadFileDir(store_);
    file_dir_->setText(file_override_.isEmpty() ? stored_file_dir_ : file_override_);
    port_addr_ = settings::ReadPortAddr(store_).toStdString();
    RefreshPortList();

    speed_->setValue(settings::ReadSpeed(store_));
    // A change of the boxes runs the option sync, which sets the menu marks.
    check1_->setChecked(settings::ReadOption(store_, settings::kAutoVerify) == 1);
    check2_->setChecked(settings::ReadOption(store_, settings::kAutoRun) == 1);
    recent_files_read_ = settings::ReadRecentFiles(store_);
    recent_files_ = recent_files_read_;
    RebuildRecentMenu();
    // Read before the port opens, which takes them.
    baud_ = baud_read_ = settings::ReadBaud(store_);
    baud_choice_->setCurrentText(QString::number(baud_));
    mode_lines_ = settings::ReadModeLines(store_);
    // The auto-run option, the window's own setting since its first version, decides run.
    if (mode_lines_.Any() && console_.AutoRun() == 1)
        mode_lines_.after = AfterMode::Run;
    else if (mode_lines_.Any() && mode_lines_.after == AfterMode::Run)
        mode_lines_.after = AfterMode::None;
    mode_lines_read_ = mode_lines_;

    int item = -1;
    for (int i = 0; i < combo1_->count(); ++i) {
        if (PortAddr() == (i < 3 ? PortAddrOfItem(i) : combo1_->itemText(i))) {
            item = i;
            break;
        }
    }
    if (item >= 3)
        ports_.Choose(port_addr_);
    combo1_->setCurrentIndex(item);
    Combo1_Click();

    timer1_->setInterval(500);
    timer1_->start();
    loaded_ = true;

    // A port that cannot be used leaves the window open, so that the user can read the
    // reason, choose another port and try again. A port that fails while its lines are
    // released still closes the program: the link takes no access after a failure. A
    // simulator that cannot start ends the program before the window shows.
    try {
        if (!EnsurePort()) {
            if (ports_.Opened() == nullptr) {
                const Link::StartResult& start = ports_.LastStart();
                console_.ShowMessage(RefusalText(start, false), MessageIcon::Error, start.title);
                Unload();
                close();
                return false;
            }
            ShowPortReason(true);
        }
    } catch (const TransportFailure& failure) {
        console_.ShowMessage(failure.Message(), MessageIcon::Error, failure.Title());
        Unload();
        close();
        return false;
    }
    if (simulator_menu_.Attached() && ports_.Started())
        SetStatusLineText(simulator_menu_.StatusText());
    return true;
}

void Form1::RefreshPortList() {
    if (guard_.Running())
        return;
    // The adapters found now, after the parallel ports; the adapter chosen is offered even
    // when it is not there (unplugged), so that the window says why it cannot be used.
    std::vector<std::string> ports;
    QStringList descriptions;
    for (const PortListing& listing : lister_ ? lister_() : std::vector<PortListing>{}) {
        if (ParallelPortNamed(listing.port) != nullptr ||
            std::find(ports.begin(), ports.end(), listing.port) != ports.end())
            continue;
        ports.push_back(listing.port);
        descriptions << Utf8(listing.description);
    }
    if (ParallelPortAt(port_addr_) == nullptr &&
        std::find(ports.begin(), ports.end(), port_addr_) == ports.end()) {
        ports.push_back(port_addr_);
        descriptions << QString();
    }
    while (combo1_->count() > 3)
        combo1_->removeItem(combo1_->count() - 1);
    for (QAction* a : adapter_items_) {
        lpt_group_->removeAction(a);
        delete a;
    }
    adapter_items_.clear();
    extra_ports_ = ports;
    for (std::size_t i = 0; i < extra_ports_.size(); ++i) {
        const int item = 3 + static_cast<int>(i);
        combo1_->addItem(Utf8(extra_ports_[i]));
        if (!descriptions[int(i)].isEmpty())
            combo1_->setItemData(item, descriptions[int(i)], Qt::ToolTipRole);
        QString caption = combo1_->itemText(item);
        if (!descriptions[int(i)].isEmpty())
            caption += QStringLiteral("  ") + descriptions[int(i)];
        caption.replace('&', QStringLiteral("&&"));
        if (item < 9)
            caption += QStringLiteral("(&%1)").arg(item + 1);
        auto* a = new QAction(caption, this);
        a->setObjectName(combo1_->itemText(item));
        a->setCheckable(true);
        lpt_group_->addAction(a);
        menu_port_select_->addAction(a);
        connect(a, &QAction::triggered, this, [this, item] { PortMenuStep(item); });
        adapter_items_ << a;
    }
    // A device path is wider than the box: the list opens as wide as its longest name, so
    // every port can be read before it is chosen.
    const QFontMetrics metrics(combo1_->view()->font());
    int widest = 0;
    for (int i = 0; i < combo1_->count(); ++i)
        widest = std::max(widest, metrics.horizontalAdvance(combo1_->itemText(i)));
    constexpr int kListMarginPx = 24;  // the frame and a scroll bar
    combo1_->view()->setMinimumWidth(widest + kListMarginPx);
    // The choice stays: an adapter chosen is still in the list (start-up chooses later).
    if (loaded_ && ParallelPortAt(port_addr_) == nullptr) {
        const auto at = std::find(extra_ports_.begin(), extra_ports_.end(), port_addr_);
        const int item = 3 + static_cast<int>(at - extra_ports_.begin());
        combo1_->setCurrentIndex(item);
        adapter_items_[item - 3]->setChecked(true);
    }
}

std::vector<std::string> Form1::FinishPort() {
    return ports_.Finish();
}

bool Form1::EnsurePort() {
    if (ports_.Started())
        return true;
    const bool started = ports_.EnsureStarted();
    UpdateSpeedControls();
    return started;
}

bool Form1::BaudChosen() const {
    if (const OpenedPort* opened = ports_.Opened())
        return opened->Controls().baud;
    // Not open (its opener refused): as its kind says, so that the rate can still be changed.
    return PortKernel(ports_.Chosen()) == KernelKind::Uart;
}

void Form1::UpdateSpeedControls() {
    const bool serial = BaudChosen();
    speed_->setVisible(!serial);
    baud_label_->setVisible(serial);
    baud_choice_->setVisible(serial);
    if (serial) {
        scl_frequency_->hide();
        return;
    }
    const OpenedPort* opened = ports_.Opened();
    const bool adapter_clock = opened != nullptr && !opened->Controls().speed;
    speed_->setEnabled(!adapter_clock);
    speed_->setToolTip(Text(Tr(adapter_clock ? kAdapterClockText : kSpeedTip)));
    QString text;
    const std::optional<SclEstimate> scl =
        opened != nullptr ? opened->EstimateScl(speed_->value()) : std::nullopt;
    if (!adapter_clock && scl && scl->hz > 0)
        text = Text("≈ ") + Utf8(scl->text);
    scl_frequency_->setText(text);
    scl_frequency_->setVisible(!text.isEmpty());
    if (text.isEmpty())
        return;
    const QFontMetrics fm(scl_frequency_->font());
    const int width = fm.horizontalAdvance(text) + 4;
    // Above the slider, in the caption's line.
    scl_frequency_->setGeometry(frame2_->width() - kCaptionMarginPx - width, 0, width,
                                std::min(fm.height(), speed_->y()));
}

void Form1::ShowPortReason(bool message) {
    const Link::StartResult& start = ports_.LastStart();
    const QString headline = Utf8(start.message);
    const QString reason = Utf8(start.reason);
    SetStatusLineText(reason.isEmpty() ? headline
                                       : Text(Tr("%1不可用：%2")).arg(Utf8(start.name), reason));
    if (message)
        console_.ShowMessage(RefusalText(start, false), MessageIcon::Error, start.title);
}

void Form1::Unload() {
    if (unloaded_)
        return;
    unloaded_ = true;
    timer1_->stop();
    ports_.Stop();
    // The recent list is written only when it changed: a run that chose no file leaves
    // it alone.
    const QString file_dir =
        file_override_.isEmpty() || file_chosen_ ? file_dir_->text() : stored_file_dir_;
    settings::Extras extras;
    if (baud_ != baud_read_)
        extras.baud = baud_;
    if (!(mode_lines_ == mode_lines_read_))
        extras.mode_lines = mode_lines_;
    settings::Save(
        store_, {PortAddr(), file_dir, speed_->value(), console_.AutoVerify(), console_.AutoRun()},
        recent_files_ != recent_files_read_ ? std::optional(recent_files_) : std::nullopt, extras);
    if (form2_)
        form2_->close();
    if (form3_)
        form3_->close();
    if (help_window_)
        help_window_->close();
    if (log_window_)
        log_window_->close();
    emit unloaded();
}

void Form1::closeEvent(QCloseEvent* event) {
    // During a command the guard holds the close until the command has ended.
    Unload();
    event->accept();
}

void Form1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (centred_)
        return;
    centred_ = true;
    if (QScreen* s = screen()) {
        const QRect area = s->availableGeometry();
        move(area.center() - QPoint(frameGeometry().width() / 2, frameGeometry().height() / 2));
    }
}

// ---- Handlers ----

void Form1::Combo1_Click() {
    // Three separate exact comparisons for the parallel ports: a text that matches none
    // changes nothing. The adapters follow them.
    const QString shown = combo1_->currentText();
    for (int i = 0; i < combo1_->count(); ++i) {
        if (shown ==
            (i < 3 ? ParallelPortItem(kParallelPorts[std::size_t(i)]) : combo1_->itemText(i)))
            SelectPort(i);
    }
    // The line still says where the simulated chip is: keep it true for the port now chosen.
    simulator_menu_.PortChosen(status_->text());
}

std::string Form1::PortOfItem(int item) const {
    return item < 3 ? std::string(kParallelPorts[std::size_t(item)].port)
                    : extra_ports_[std::size_t(item - 3)];
}

void Form1::SelectPort(int item) {
    const std::string port = PortOfItem(item);
    const bool parallel = ParallelPortNamed(port) != nullptr;
    port_addr_ = parallel ? PortAddrOfItem(item).toStdString() : port;
    for (int j = 0; j < 3; ++j)
        lpt_[j]->setChecked(j == item);
    for (int j = 0; j < adapter_items_.size(); ++j)
        adapter_items_[j]->setChecked(j + 3 == item);
    // Between parallel ports only the address moves: nothing is sent to either port.
    // Another way to the chip: the old one is put to rest and the new one opened, and
    // started at once after start-up, as start-up starts the stored one.
    std::vector<std::string> problems;
    if (ports_.Choose(port, &problems) != PortController::Change::Closed)
        return;
    PortClosed(problems);
}

void Form1::PortClosed(const std::vector<std::string>& problems) {
    UpdateSpeedControls();
    if (!problems.empty()) {
        QStringList lines;
        for (const std::string& problem : problems)
            lines << Utf8(problem);
        console_.ShowMessage(lines.join('\n').toStdString(), MessageIcon::Error, kAppTitle);
    }
    if (loaded_) {
        try {
            if (!EnsurePort())
                ShowPortReason(false);
        } catch (const TransportFailure& failure) {
            console_.ShowMessage(failure.Message(), MessageIcon::Error, failure.Title());
            if (failure.ClosesProgram())
                close();
        }
    }
}

void Form1::PortMenuStep(int item) {
    combo1_->setCurrentIndex(item);
    Combo1_Click();
}

void Form1::Check1_Click() {
    auto_verify_->setChecked(console_.AutoVerify() == 1);
}

void Form1::Check2_Click() {
    auto_run_->setChecked(console_.AutoRun() == 1);
    // With a line the option is the after choice run; without one it is the option alone.
    if (!mode_lines_.Any())
        return;
    if (console_.AutoRun() == 1)
        mode_lines_.after = AfterMode::Run;
    else if (mode_lines_.after == AfterMode::Run)
        mode_lines_.after = AfterMode::None;
    ReopenIfChanged();
}

void Form1::DownloadMode_Click() {
    if (guard_.Running() || unloaded_)
        return;
    // One answered is gone once the event loop has deleted it.
    if (mode_dialog_ && mode_dialog_->isVisible()) {
        mode_dialog_->raise();
        mode_dialog_->activateWindow();
        return;
    }
    // Offers the lines of the port chosen now; the main window waits for its answer.
    auto* dialog = new DownloadModeDialog(LinesOfPort(ports_.Chosen()), mode_lines_,
                                          console_.AutoRun() == 1, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    mode_dialog_ = dialog;
    connect(dialog, &QDialog::accepted, this, [this, dialog] { TakeModeLines(dialog->Lines()); });
    dialog->open();
}

DownloadModeDialog* Form1::ModeDialog() const {
    return mode_dialog_.data();
}

void Form1::TakeModeLines(const ModeLines& lines) {
    mode_lines_ = lines;
    // The after choice run is the auto-run option; the box's change opens the port again
    // when that changes what it does.
    if (lines.Any())
        check2_->setChecked(lines.after == AfterMode::Run);
    ReopenIfChanged();
}

PortRequest Form1::Request() const {
    PortRequest request;
    request.port = ports_.Chosen();
    request.baud = baud_;
    request.pins = PinRequestOf(mode_lines_, console_.AutoRun() == 1);
    return request;
}

void Form1::ReopenIfChanged() {
    // A port not open yet is opened with what is set when it is.
    if (ports_.Opened() == nullptr)
        return;
    const PortRequest now = Request();
    if (now.baud == opened_request_.baud && SamePins(now.pins, opened_request_.pins))
        return;
    PortClosed(ports_.Close());
}

void Form1::Baud_Chosen() {
    if (guard_.Running() || unloaded_)
        return;
    const QString text = baud_choice_->currentText();
    const std::optional<std::uint32_t> rate = settings::ParseBaud(text);
    if (!rate) {
        SetStatusLineText(Utf8(Tr("波特率是 1 到 %1 之间的整数，不能是“%2”",
                                  {std::to_string(settings::kBaudMax), text.toStdString()})));
        baud_choice_->setCurrentText(QString::number(baud_));
        return;
    }
    baud_choice_->setCurrentText(QString::number(*rate));
    if (*rate == baud_)
        return;
    baud_ = *rate;
    ReopenIfChanged();
}

void Form1::AutoVerify_Click() {
    check1_->setChecked(console_.AutoVerify() != 1);
}

void Form1::AutoRun_Click() {
    check2_->setChecked(console_.AutoRun() != 1);
}

void Form1::OpenFile_Click() {
    // With no file named yet the dialog starts in the user's home, not the program's folder.
    const QString current = Utf8(console_.FilePath());
    const QString start = current.isEmpty() ? QDir::homePath() : current;
    const FileChoice choice = chooser_(this, Text(Tr("装载文件")), start,
                                       Text(Tr("HEX文件 (*.hex *.ihx);;所有文件 (*)")));
    switch (choice.outcome) {
        case FileChoice::Outcome::Cancelled:
            return;
        case FileChoice::Outcome::Failed: {
            // Named in quotes like every file message, when the dialog gave a name.
            std::string text = Tr("打开文件时发生错误");
            if (!choice.path.isEmpty())
                text += kMessageNewLine + Tr("“%1”", {choice.path.toStdString()});
            console_.ShowMessage(text, MessageIcon::Error, Tr("错误"));
            return;
        }
        case FileChoice::Outcome::Chosen:
            if (choice.path.isEmpty())
                return;
            ChooseFile(choice.path);
            return;
    }
}

void Form1::ChooseFile(const QString& path) {
    file_chosen_ = true;
    refused_file_.clear();
    file_dir_->setText(path);
    // The last command's result was about the file before.
    SetStatusLineText(QString());
    panel_status_->setText(QStringLiteral("Status"));
    // Checked at once by the window's own scanner, which needs no port: a command reads
    // and checks the file again when it runs.
    const int messages_before = int(console_.MessagesShown().size());
    if (file_scanner_.ScanHexFile(console_.FilePath()) == 0) {
        refused_file_ = Utf8(console_.FilePath());
        UpdateTitle();
        KeepRefusalOnStatusLine(messages_before);
        return;
    }
    RememberFile(path);
    // A note, not an error: the file is good, but four of its bytes change.
    if (file_scanner_.DataInLoaderWord())
        console_.SetStatusLine(LoaderWordNote());
}

void Form1::KeepRefusalOnStatusLine(int messages_before) {
    const QStringList& shown = console_.MessagesShown();
    if (!status_->text().isEmpty() || shown.size() <= messages_before)
        return;
    SetStatusLineText(shown[messages_before].split('\n', Qt::SkipEmptyParts).join(' '));
}

void Form1::RememberFile(const QString& path) {
    if (!settings::IsRecentFileEntry(path))
        return;
    recent_files_.removeAll(path);
    recent_files_.prepend(path);
    while (recent_files_.size() > settings::kRecentFiles)
        recent_files_.removeLast();
    RebuildRecentMenu();
}

void Form1::RebuildRecentMenu() {
    menu_recent_->clear();
    for (int i = 0; i < recent_files_.size(); ++i) {
        const QString path = recent_files_[i];
        // "&1 /path/file.hex"; an ampersand in the path is shown, not taken as a mnemonic.
        const QString caption =
            QStringLiteral("&%1 ").arg(i + 1) + QString(path).replace('&', "&&");
        QAction* a = menu_recent_->addAction(caption);
        a->setObjectName(QStringLiteral("RecentFile%1").arg(i + 1));
        a->setData(path);
        connect(a, &QAction::triggered, this, [this, path] { ChooseFile(path); });
    }
    menu_recent_->setEnabled(!recent_files_.isEmpty());
}

void Form1::dragEnterEvent(QDragEnterEvent* event) {
    // Taken as a copy whatever the source proposes: a move would let a file manager delete
    // the file it dragged.
    if (!guard_.Running() && !DraggedFile(event->mimeData()).isEmpty() &&
        (event->possibleActions() & Qt::CopyAction)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else
        event->ignore();
}

void Form1::dropEvent(QDropEvent* event) {
    const QString path = DraggedFile(event->mimeData());
    if (guard_.Running() || path.isEmpty() || !(event->possibleActions() & Qt::CopyAction)) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    ChooseFile(path);
}

void Form1::Timer1_Timer() {
    panel_time_->setText(TimeOfDayText());
}

template <class Window>
static Window* ShowInfo(QPointer<Window>& slot, QWidget* parent) {
    if (!slot)
        slot = new Window(parent);
    slot->show();
    slot->raise();
    slot->activateWindow();
    return slot.data();
}

// The information windows belong to the main window: they stay above it, not above every
// other program.
void Form1::AboutDownloader_Click() {
    ShowInfo(form2_, this);
}

void Form1::DownloaderHelp_Click() {
    ShowInfo(help_window_, this);
}

void Form1::AboutAuthor_Click() {
    ShowInfo(form3_, this);
}

void Form1::MessageLog_Click() {
    if (!log_window_)
        log_window_ = new MessageLogWindow(log_, this);
    log_window_->show();
    log_window_->raise();
    log_window_->activateWindow();
}

MessageLogWindow* Form1::LogWindow() const {
    return log_window_.data();
}

void Form1::ShowProduction(bool shown) {
    if (guard_.Running() || production_dock_->isVisible() == shown)
        return;
    // The window keeps a fixed size: the one with the panel, or without it.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    production_dock_->setVisible(shown);
    if (QAction* item = commands_menu_->ProductionItem(); item->isChecked() != shown)
        item->setChecked(shown);
    layout()->activate();
    setFixedSize(sizeHint());
}

void Form1::CheckConnection_Click() {
    if (guard_.Running() || unloaded_)
        return;
    doctor::PortReport report;
    report.port = ports_.Chosen();
    if (ports_.Open()) {
        report =
            doctor::CheckHeldPort(*ports_.Opened(), ports_.Chosen(), doctor::RealMachineSystems());
        // The checks put the port to rest: the next command starts it again.
        ports_.MarkStopped();
    } else {
        report.checks = doctor::CheckMachine(ports_.Chosen(), doctor::RealMachineSystems());
        const Link::StartResult& why = ports_.LastStart();
        report.checks.push_back({"port.open",
                                 doctor::Verdict::Fault,
                                 RefusalText(why, false),
                                 why.reason,
                                 "cannot_open",
                                 {}});
    }
    ShowInfo(doctor_window_, this)->ShowReport(report);
}

void Form1::RunProduction() {
    if (guard_.Running() || unloaded_)
        return;
    SetStatusLineText(QString());
    if (!PortReady())
        return;
    Session& core = *ports_.Core();
    bool failure_shown = false;
    ProductionPanel::Window window;
    // The waits between boards take no user input (see EventPumpingClock): Stop and Escape
    // are taken here, before each poll and each exchange.
    window.stop_requested = [this] {
        guard_.Pump();
        // A close asked for meanwhile ends the run too: it waits for no further board.
        return guard_.StopRequested() || guard_.ClosePending();
    };
    window.forget_results = [this] { console_.ForgetResults(); };
    window.failure = [this] {
        return console_.LastResult().empty() ? console_.LastMessage() : console_.LastResult();
    };
    window.stop_report = [this] { return console_.LastMessage(); };
    window.port_failed = [this, &failure_shown](const TransportFailure& failure) {
        console_.Present(failure.Message(), MessageIcon::Error, failure.Title());
        failure_shown = true;
        if (failure.ClosesProgram())
            console_.RequestClose();
    };
    production_->SetWindow(window);

    guard_.Begin();
    LockInputs(true);
    // The commands unlock their buttons after each board; they stay locked for the run.
    console_.SetButtonsHeld(true);
    production_->RunStarting();
    ProductionRun::End end = ProductionRun::End::Stopped;
    // Read and checked once: every board gets these bytes.
    const std::int32_t lines = core.scanner.ScanHexFile(console_.FilePath());
    if (lines > 0) {
        // No box waits for a hand at the screen: the messages go into the log.
        console_.SetMessagesLogged(true);
        ProductionRun run(core, pumping_clock_, *production_, console_.SpeedPosition());
        end = run.Run(lines);
        console_.SetMessagesLogged(false);
        if (end == ProductionRun::End::PortFailed && !failure_shown)
            console_.Present(console_.LastMessage(), MessageIcon::Error, std::string());
    }
    const bool close_pending = guard_.End();
    console_.SetButtonsHeld(false);
    LockInputs(false);
    progress_bar1_->hide();
    if (lines > 0)
        production_->RunEnded(end);
    else
        production_->RunRefused();
    if (console_.CloseRequested() || close_pending)
        close();
}

bool Form1::PortReady() {
    try {
        if (!EnsurePort()) {
            ShowPortReason(true);
            return false;
        }
    } catch (const TransportFailure& failure) {
        // As a transport failure inside a command.
        console_.ShowMessage(failure.Message(), MessageIcon::Error, failure.Title());
        if (failure.ClosesProgram())
            close();
        else
            ports_.MarkStopped();
        return false;
    }
    return true;
}

void Form1::RunCommand(CommandOutcome (Commands::*command)(), QPushButton* button, bool timed) {
    if (guard_.Running() || unloaded_)
        return;
    // Each command starts on an empty status line, so that what it shows is its own.
    SetStatusLineText(QString());
    if (!PortReady())
        return;
    const int messages_before = int(console_.MessagesShown().size());
    guard_.Begin();
    LockInputs(true);
    const std::int64_t start_us = pumping_clock_.NowUs();
    Commands& commands = ports_.Core()->commands;
    {
        // With the chip's RESET and BM on lines, each command is a job: the pins end as the
        // after choice says, however it ends, and a download that succeeded is followed by
        // that choice (its Run is the auto-run option's).
        DownloadMode* mode = commands.Mode();
        std::optional<DownloadJob> job;
        if (mode != nullptr && mode->Drives())
            job.emplace(*mode);
        last_outcome_ = (commands.*command)();
        if (job && last_outcome_ == CommandOutcome::Succeeded &&
            command == &Commands::DownloadCommand)
            last_outcome_ = commands.AfterJob();
        if (job && !commands.TransportLost()) {
            if (const PinStatus left = job->Finish(); !left) {
                console_.ShowMessage(left.reason, MessageIcon::Error, Tr("引脚错误"));
                if (last_outcome_ == CommandOutcome::Succeeded)
                    last_outcome_ = CommandOutcome::Failed;
            }
        }
    }
    const std::int64_t took_us = pumping_clock_.NowUs() - start_us;
    const bool close_pending = guard_.End();
    LockInputs(false);

    // Whatever way the command ended, its last result is what the user sees.
    progress_bar1_->hide();
    progress_bar1_->setFormat(QStringLiteral("%p%"));
    const QString result = status_->text();
    if (last_outcome_ == CommandOutcome::Succeeded) {
        // The file went through the command's own scan: it is the window's file again.
        const bool scanned =
            command == &Commands::DownloadCommand || command == &Commands::VerifyCommand;
        if (scanned && !refused_file_.isEmpty()) {
            refused_file_.clear();
            UpdateTitle();
        }
        if (timed)
            SetStatusLineText(result +
                              Text(Tr(" 用时 %1 秒")).arg(double(took_us) / 1e6, 0, 'f', 1));
    } else {
        // A refusal said only in its box stays on the line when the box has gone.
        KeepRefusalOnStatusLine(messages_before);
    }
    if (console_.CloseRequested() || close_pending) {
        close();
        return;
    }
    // Locking the buttons moved the focus away; it goes back to the button pressed.
    if (button != nullptr && button->isEnabled())
        button->setFocus(Qt::OtherFocusReason);
}

void Form1::LockInputs(bool lock) {
    // The inputs a command does not read while it runs look as they act.
    for (QWidget* input :
         std::initializer_list<QWidget*>{file_dir_, combo1_, check1_, check2_, baud_choice_})
        input->setEnabled(!lock);
    if (lock)
        speed_->setEnabled(false);
    else
        UpdateSpeedControls();
}

}  // namespace pelicoro::ui
