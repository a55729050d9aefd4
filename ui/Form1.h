// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "console/Console.h"
#include "console/Text.h"
#include "operations/Session.h"
#include "ports/PortController.h"
#include "ports/PortRegistry.h"
#include "ui/CommandGuard.h"
#include "ui/EventPumpingClock.h"
#include "ui/MessageLog.h"
#include "ui/ModeLines.h"
#include "ui/SettingsStore.h"
#include "ui/SimulatorMenu.h"
#include "ui/WindowConsole.h"

class QAction;
class QActionGroup;
class QCheckBox;
class QComboBox;
class QDockWidget;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QMenu;
class QProgressBar;
class QPushButton;
class QSlider;
class QTimer;

namespace pelicoro::ui {

class CommandsMenu;
class DownloadModeDialog;
class Form2;
class Form3;
class HelpWindow;
class DoctorWindow;
class MessageLogWindow;
class PressOnEnter;
class ProductionPanel;

// What the open-file dialog answered.
struct FileChoice {
    enum class Outcome { Chosen, Cancelled, Failed };
    Outcome outcome = Outcome::Cancelled;
    QString path;
};

// Asks the user for a file: parent, dialog title, starting path, filter.
using FileChooser =
    std::function<FileChoice(QWidget*, const QString&, const QString&, const QString&)>;
// Opens the port a request names ("lpt1", "/dev/i2c-3", "/dev/ttyUSB0"), with the window's
// baud rate and download-mode lines, its link's waits on clock; the reason when it cannot (a
// simulator that does not start). Whether to simulate is the opener's.
using PortOpener = std::function<PortOpening(const PortRequest&, Clock&)>;
// The ports to offer: the parallel ports are always the first three items, so only the other
// entries of the listing (I2C adapters, serial ports) are taken.
using PortLister = std::function<std::vector<PortListing>()>;

// The platform's file-open dialog and a QMessageBox: the defaults of the window.
FileChoice ShowOpenFileDialog(QWidget* parent, const QString& title, const QString& start,
                              const QString& filter);
void ShowMessageBox(QWidget* parent, const QString& text, MessageIcon icon, const QString& title);
// A yes-or-no question that waits for its answer (true for yes): parent, text, title. The
// erase of the whole chip asks so, before anything is sent.
using ConfirmAsker = std::function<bool(QWidget*, const QString&, const QString&)>;
bool AskQuestion(QWidget* parent, const QString& text, const QString& title);
// A question that does not wait for its answer (see QuestionAsker): a QMessageBox that is not
// modal and goes when it is answered or closed.
QWidget* OpenQuestion(QWidget* parent, const QString& text, const QString& title,
                      std::function<void(bool)> answer);
// A box wide enough to show its whole title in the title bar.
void FitTitle(QMessageBox& box);

// The main window. It owns the core (a Session over the port the opener gives it for the port
// chosen, opened again when the choice changes kind), is the console the commands report to, and
// keeps the settings between runs. Commands run on the UI thread inside their button's click; the
// window stays painted meanwhile (see EventPumpingClock). Mouse and keys aimed at the window during
// a command are dropped, not held for later; Escape asks whether to stop the command, and a close
// asked for meanwhile happens when it has ended.
class Form1 final : public QMainWindow {
    Q_OBJECT

public:
    // The port list's item for a parallel port of the table: "378H(LPT1)".
    static QString ParallelPortItem(const ParallelPortEntry& entry);
    static constexpr const char* kDesignStatusText =
        TrNoop("Pelicoro V1.0：ADuC702x 并口 I2C 下载工具");
    static constexpr const char* kAdapterClockText =
        TrNoop("I2C 适配器自己决定总线时钟，速度滑块在此不起作用");
    static constexpr int kRecentFilesShown = 4;
    // The simulated I2C adapter's line in the port list (--simulate).
    static constexpr const char* kSimulatedAdapterListing =
        TrNoop("I2C 适配器：模拟（--simulate）");
    // The simulated serial port's line (--simulate): the UART loader behind it.
    static constexpr const char* kSimulatedSerialListing = TrNoop("串口：模拟（--simulate）");

    // clock: the time the core's pauses are measured on (the window pumps events while it
    // waits: the opener gets that pumping clock). The clock and store must outlive the window.
    // The ports are listed once, at start-up.
    Form1(PortOpener opener, PortLister lister, Clock& clock, SettingsStore& store,
          QWidget* parent = nullptr);
    ~Form1() override;

    void SetFileChooser(FileChooser chooser) { chooser_ = std::move(chooser); }
    void SetMessagePresenter(MessagePresenter presenter) {
        console_.SetMessagePresenter(std::move(presenter));
    }
    void SetQuestionAsker(QuestionAsker asker) { guard_.SetQuestionAsker(std::move(asker)); }
    void SetConfirmAsker(ConfirmAsker asker) { confirm_ = std::move(asker); }
    // The status line's text before any command (call before Load).
    void SetInitialStatusText(const QString& text);
    // A file named on the command line: shown instead of the stored path for this run.
    void SetFileOverride(const QString& path) { file_override_ = path; }
    // Runs on the simulated adapter, which sits on adapter_port ("&H378"...): the status line
    // says where, and a menu item presses the simulated board's reset button (reset, or by
    // default the opened port's simulator controls).
    void SetSimulatedBoard(const QString& adapter_port, std::function<void()> reset = {});

    // Start-up: fills the controls from the settings and starts the port. A port that cannot
    // be used does not keep the window from opening: the reason is shown once, and each
    // command tries the port again and fails with the reason. Returns false only when the
    // window was closed during start-up.
    bool Load();
    // Shutdown: puts the port to rest, stops the driver, saves the settings and closes the
    // information windows. Runs once, whatever closes the window.
    void Unload();
    bool Unloaded() const { return unloaded_; }

    // The core over the port chosen; valid from Load on.
    Session& Core() { return *ports_.Core(); }
    // The port opened for the current choice; null before Load or when it could not be opened.
    OpenedPort* Port() const { return ports_.Opened(); }
    // The scanner that checks a file when it is chosen (a command checks it again).
    HexScanner& FileScanner() { return file_scanner_; }
    // The end of the run, after Unload: the opened port's last problems (see OpenedPort).
    std::vector<std::string> FinishPort();
    // How the last command the window ran ended.
    CommandOutcome LastOutcome() const { return last_outcome_; }
    const EventPumpingClock& PumpingClock() const { return pumping_clock_; }
    QString PortAddr() const;
    // A status bar panel by its key: "info", "status" or "time".
    QLabel* Panel(const QString& key) const;
    // The last value a command gave the progress bar, unrounded.
    float ProgressValue() const { return console_.ProgressValue(); }
    // The console the commands report to, over the window's controls.
    WindowConsole& CommandConsole() { return console_; }
    bool CommandRunning() const { return guard_.Running(); }
    // False while no port could be started; the reason is then in PortReason().
    bool PortStarted() const { return ports_.Started(); }
    // Why the port did not start; empty when it did or when the driver gave no reason.
    QString PortReason() const;
    // The serial ports' baud rate.
    std::uint32_t Baud() const { return baud_; }
    // The download-mode lines set (Settings ▸ download mode lines).
    const ModeLines& DownloadModeLines() const { return mode_lines_; }
    // What the chosen port is opened with now, and what the open port was opened with.
    PortRequest Request() const;
    const PortRequest& OpenedRequest() const { return opened_request_; }
    // The lines' dialog while it is open (or answered, until it is deleted); null otherwise.
    DownloadModeDialog* ModeDialog() const;
    QStringList RecentFiles() const { return recent_files_; }
    Form2* AboutWindow() const;
    Form3* AuthorWindow() const;
    HelpWindow* HelpWin() const;
    // Everything said since the window opened, and its window (null until first opened).
    MessageLog& Log() { return log_; }
    MessageLogWindow* LogWindow() const;
    ProductionPanel* Production() const { return production_; }
    // The production mode's panel shown beside the window (the Commands menu's item).
    void ShowProduction(bool shown);
    DoctorWindow* DoctorWin() const;

signals:
    // Shutdown has run.
    void unloaded();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void BuildControls();
    void BuildMenus();
    void BuildStatusBar();

    // Handlers, named after their control and event.
    void Combo1_Click();
    void PortMenuStep(int item);
    // The port of a combo item: "lpt1" ... or an adapter's "/dev/i2c-N".
    std::string PortOfItem(int item) const;
    // Makes port the chosen one. Between parallel ports only the address changes; another
    // kind of port (or another adapter) puts the old link to rest and opens the new one,
    // started at once once the window is loaded.
    void SelectPort(int item);
    // The speed frame for the link: slider usable and the SCL estimate, the adapter's clock,
    // or for a serial port the baud rate in the slider's place.
    void UpdateSpeedControls();
    // Whether the chosen port runs at a baud rate (a serial port).
    bool BaudChosen() const;
    // The rate typed or picked in the baud choice: taken when it is one (the port opened
    // again at it), the choice put back otherwise.
    void Baud_Chosen();
    // Settings ▸ download mode lines: the dialog, its lines taken on OK.
    void DownloadMode_Click();
    void TakeModeLines(const ModeLines& lines);
    // After a change of what the port is opened with (baud, lines): the open port is put to
    // rest and opened again, as for a change of port. Nothing when nothing changed.
    void ReopenIfChanged();
    // The old port put to rest: says its problems, starts the new one once loaded.
    void PortClosed(const std::vector<std::string>& problems);
    void Check1_Click();
    void Check2_Click();
    void AutoVerify_Click();
    void AutoRun_Click();
    void OpenFile_Click();
    void Timer1_Timer();
    void AboutDownloader_Click();
    void DownloaderHelp_Click();
    // Help ▸ check the connection: the doctor's checks of the chosen port, in a window.
    void CheckConnection_Click();
    void AboutAuthor_Click();
    void MessageLog_Click();
    // Reads the ports again (the port menu or list opens): the adapters plugged in now, and
    // the one chosen still chosen.
    void RefreshPortList();
    // Starts the port for a command; false when it could not (said already).
    bool PortReady();
    // The production run, board after board, until Stop or Escape.
    void RunProduction();

    // Runs one command from its button; carries out a close asked for meanwhile and gives
    // the focus back to the button. timed: a success says how long the command took.
    void RunCommand(CommandOutcome (Commands::*command)(), QPushButton* button, bool timed);
    // Disables the inputs a command does not read while it runs, and enables them again.
    void LockInputs(bool lock);
    // Starts the port if it is not running; false when the driver cannot start (the reason
    // is kept). Throws a TransportFailure when the port fails while its lines are released.
    bool EnsurePort();
    void ShowPortReason(bool message);
    // Takes a file the user chose (dialog, drop, recent list): shows and scans it. The
    // result of an earlier command goes; a good file enters the recent list, a refused one
    // leaves its reason on the status line and stays out of the title.
    void ChooseFile(const QString& path);
    // After a failure that left the status line empty: the text of the first message shown
    // since messages_before, on one line, as the box said it.
    void KeepRefusalOnStatusLine(int messages_before);
    void RememberFile(const QString& path);
    void RebuildRecentMenu();
    void UpdateTitle();
    void SetStatusLineText(const QString& text);

    EventPumpingClock pumping_clock_;
    MessageLog log_;
    SettingsStore& store_;
    PortLister lister_;
    PortOpener opener_;
    std::uint32_t baud_ = settings::kBaudDefault;
    std::uint32_t baud_read_ = settings::kBaudDefault;
    ModeLines mode_lines_;
    ModeLines mode_lines_read_;
    PortRequest opened_request_;       // of the last open tried
    std::string port_addr_ = "&H378";  // the stored text: a parallel port's address, or the adapter
    std::vector<std::string> extra_ports_;  // the combo items after the three parallel ports
    CommandGuard guard_{*this, OpenQuestion};
    WindowConsole console_{*this, guard_, ShowMessageBox};
    PortController ports_;  // the port chosen, and the core over its link
    SimulatorMenu simulator_menu_;
    HexScanner file_scanner_{console_};
    CommandOutcome last_outcome_ = CommandOutcome::Succeeded;

    FileChooser chooser_ = ShowOpenFileDialog;
    ConfirmAsker confirm_ = AskQuestion;
    QString file_override_;
    QString stored_file_dir_;   // the stored path, written back unless the user chose another
    bool file_chosen_ = false;  // by the dialog, a drop, the recent list or typing
    QString refused_file_;      // the path whose last scan refused it
    QStringList recent_files_;
    QStringList recent_files_read_;

    bool unloaded_ = false;
    bool loaded_ = false;  // start-up has reached the port
    bool centred_ = false;

    // Controls.
    QGroupBox* frame1_ = nullptr;
    QGroupBox* frame2_ = nullptr;
    QGroupBox* frame3_ = nullptr;
    QGroupBox* frame4_ = nullptr;
    QGroupBox* frame5_ = nullptr;
    QLineEdit* file_dir_ = nullptr;
    QPushButton* open_file_ = nullptr;
    QLabel* label1_ = nullptr;
    QComboBox* combo1_ = nullptr;
    QCheckBox* check1_ = nullptr;
    QCheckBox* check2_ = nullptr;
    QSlider* speed_ = nullptr;
    QLabel* scl_frequency_ = nullptr;
    QLabel* baud_label_ = nullptr;
    QComboBox* baud_choice_ = nullptr;
    QPushButton* read_id_ = nullptr;
    QPushButton* download_ = nullptr;
    QPushButton* verify_ = nullptr;
    QPushButton* run_ = nullptr;
    QPushButton* close_ = nullptr;
    QLabel* status_ = nullptr;
    QProgressBar* progress_bar1_ = nullptr;
    QLabel* panel_info_ = nullptr;
    QLabel* panel_status_ = nullptr;
    QLabel* panel_time_ = nullptr;
    QTimer* timer1_ = nullptr;

    // Menus.
    QMenu* menu_file_ = nullptr;
    QMenu* menu_settings_ = nullptr;
    QMenu* menu_port_select_ = nullptr;
    QMenu* menu_help_ = nullptr;
    QMenu* menu_recent_ = nullptr;
    QAction* open_ = nullptr;
    QAction* exit_ = nullptr;
    QAction* lpt_[3] = {nullptr, nullptr, nullptr};
    QList<QAction*> adapter_items_;  // the port menu's items after LPT3
    QActionGroup* lpt_group_ = nullptr;
    QAction* auto_verify_ = nullptr;
    QAction* auto_run_ = nullptr;
    QAction* download_mode_ = nullptr;
    QAction* about_downloader_ = nullptr;
    QAction* downloader_help_ = nullptr;
    QAction* check_connection_ = nullptr;
    QAction* about_author_ = nullptr;
    QList<QAction*> reading_items_;  // what only shows something: usable during a command
    CommandsMenu* commands_menu_ = nullptr;
    PressOnEnter* press_on_enter_ = nullptr;
    ProductionPanel* production_ = nullptr;
    QDockWidget* production_dock_ = nullptr;

    // Information windows, created when first shown and again after they were closed.
    QPointer<Form2> form2_;
    QPointer<Form3> form3_;
    QPointer<HelpWindow> help_window_;
    QPointer<MessageLogWindow> log_window_;
    QPointer<DoctorWindow> doctor_window_;
    QPointer<DownloadModeDialog> mode_dialog_;
};

}  // namespace pelicoro::ui
