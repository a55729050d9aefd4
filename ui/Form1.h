#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

#include "console/Console.h"
#include "link/Clock.h"
#include "link/PortDriver.h"
#include "operations/Programmer.h"
#include "ui/EventPumpingClock.h"
#include "ui/SettingsStore.h"

class QAction;
class QActionGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QSlider;
class QTimer;

namespace pelicoro::ui {

class Form2;
class Form3;
class HelpWindow;

// What the open-file dialog answered.
struct FileChoice {
    enum class Outcome { Chosen, Cancelled, Failed };
    Outcome outcome = Outcome::Cancelled;
    QString path;
};

// Asks the user for a file: parent, dialog title, starting path, filter.
using FileChooser =
    std::function<FileChoice(QWidget*, const QString&, const QString&, const QString&)>;
// Shows a modal message and returns when it was closed: parent, text, icon, title.
using MessagePresenter = std::function<void(QWidget*, const QString&, MessageIcon, const QString&)>;

// The platform's file-open dialog and a QMessageBox: the defaults of the window.
FileChoice ShowOpenFileDialog(QWidget* parent, const QString& title, const QString& start,
                              const QString& filter);
void ShowMessageBox(QWidget* parent, const QString& text, MessageIcon icon, const QString& title);

// The main window. It owns the core (a Programmer over the port driver it is given), is the
// console the commands report to, and keeps the settings between runs. Commands run on the
// UI thread inside their button's click; the window stays painted meanwhile (see
// EventPumpingClock) and a close asked for during a command happens when it has ended.
class Form1 final : public QMainWindow, public Console {
    Q_OBJECT

public:
    static constexpr const char* kPortItems[3] = {"378H(LPT1)", "278H(LPT2)", "3BCH(LPT3)"};
    static constexpr const char* kDesignStatusText = "Pelicoro V1.0：ADuC702x 并口 I2C 下载工具";
    static constexpr const char* kSimulatedStatusText =
        "模拟的 ADuC7026 已接在 LPT1 上（--simulate）";

    // clock: the time the core's pauses are measured on (the window pumps events while it
    // waits). The driver, clock and store must outlive the window.
    Form1(PortDriver& driver, Clock& clock, SettingsStore& store, QWidget* parent = nullptr);
    ~Form1() override;

    void SetFileChooser(FileChooser chooser) { chooser_ = std::move(chooser); }
    void SetMessagePresenter(MessagePresenter presenter) { presenter_ = std::move(presenter); }
    // The status line's text before any command (call before Load).
    void SetInitialStatusText(const QString& text);
    // A file named on the command line: shown instead of the stored path for this run.
    void SetFileOverride(const QString& path) { file_override_ = path; }

    // Start-up: fills the controls from the settings and starts the port. Returns false when
    // the window was closed during it (driver failure, port failure); the window is then not
    // to be shown.
    bool Load();
    // Shutdown: puts the port to rest, stops the driver, saves the settings and closes the
    // information windows. Runs once, whatever closes the window.
    void Unload();
    bool Unloaded() const { return unloaded_; }

    Programmer& Core() { return programmer_; }
    const EventPumpingClock& PumpingClock() const { return pumping_clock_; }
    QString PortAddr() const;
    // A status bar panel by its key: "info", "status" or "time".
    QLabel* Panel(const QString& key) const;
    // The last value a command gave the progress bar, unrounded.
    float ProgressValue() const { return progress_value_; }
    bool CommandRunning() const { return command_running_; }
    Form2* AboutWindow() const;
    Form3* AuthorWindow() const;
    HelpWindow* HelpWin() const;

    // Console.
    void SetInfo(const std::string& text) override;
    void SetStatus(const std::string& text) override;
    void SetStatusLine(const std::string& text) override;
    void SetProgressVisible(bool visible) override;
    void SetProgressValue(float percent) override;
    void ShowMessage(const std::string& text, MessageIcon icon, const std::string& title) override;
    void SetButtonEnabled(CommandButton button, bool enabled) override;
    std::int32_t SpeedPosition() const override;
    std::string FilePath() const override;
    int AutoVerify() const override;
    int AutoRun() const override;
    void RequestClose() override;

signals:
    // Shutdown has run.
    void unloaded();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void BuildControls();
    void BuildMenus();
    void BuildStatusBar();

    // Handlers, named after their control and event.
    void Combo1_Click();
    void PortMenuStep(int item);
    void Check1_Click();
    void Check2_Click();
    void AutoVerify_Click();
    void AutoRun_Click();
    void OpenFile_Click();
    void Timer1_Timer();
    void AboutDownloader_Click();
    void DownloaderHelp_Click();
    void AboutAuthor_Click();

    // Runs one command from its button; carries out a close asked for meanwhile.
    void RunCommand(void (Commands::*command)());
    // Lets the window repaint while a command runs; user input waits.
    void Pump();

    PortDriver& driver_;
    EventPumpingClock pumping_clock_;
    SettingsStore& store_;
    Programmer programmer_;

    FileChooser chooser_ = ShowOpenFileDialog;
    MessagePresenter presenter_ = ShowMessageBox;
    QString file_override_;

    bool command_running_ = false;
    bool close_pending_ = false;
    bool close_requested_ = false;
    bool unloaded_ = false;
    bool centred_ = false;
    float progress_value_ = 0;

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
    QAction* open_ = nullptr;
    QAction* exit_ = nullptr;
    QAction* lpt_[3] = {nullptr, nullptr, nullptr};
    QActionGroup* lpt_group_ = nullptr;
    QAction* auto_verify_ = nullptr;
    QAction* auto_run_ = nullptr;
    QAction* about_downloader_ = nullptr;
    QAction* downloader_help_ = nullptr;
    QAction* about_author_ = nullptr;

    // Information windows, created when first shown and again after they were closed.
    QPointer<Form2> form2_;
    QPointer<Form3> form3_;
    QPointer<HelpWindow> help_window_;
};

}  // namespace pelicoro::ui
