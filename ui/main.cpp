// pelicoro: the window. Runs on the parallel port through ppdev, or with --simulate on the
// built-in simulated adapter and chip.

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QMessageBox>
#include <cstdio>
#include <memory>

#include "link/Clock.h"
#include "link/PortAddress.h"
#include "link/PpdevPortDriver.h"
#include "sim/SimulatedPc.h"
#include "ui/Appearance.h"
#include "ui/Form1.h"
#include "ui/SettingsStore.h"

int main(int argc, char** argv) {
    using namespace pelicoro;

    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(ui::settings::kApplication));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0"));
    QApplication::setFont(ui::UiFont());
    QApplication::setWindowIcon(ui::AppIcon());
    ui::InstallQtTranslations();

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Writes an Intel HEX file into an ADuC702x through a parallel-port I2C adapter."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption simulate(
        QStringLiteral("simulate"),
        QStringLiteral("Use the simulated adapter and ADuC7026 on LPT1 instead of the port."));
    const QCommandLineOption sim_flash(
        QStringLiteral("sim-flash"),
        QStringLiteral("Flash image of the simulated chip: loaded at start, saved at exit."),
        QStringLiteral("FILE"));
    const QCommandLineOption trace(QStringLiteral("trace"),
                                   QStringLiteral("Write a VCD trace of SCL and SDA (simulator)."),
                                   QStringLiteral("FILE.vcd"));
    const QCommandLineOption settings_file(
        QStringLiteral("settings"),
        QStringLiteral("Keep the settings in this INI file instead of the user's store."),
        QStringLiteral("FILE"));
    parser.addOption(simulate);
    parser.addOption(sim_flash);
    parser.addOption(trace);
    parser.addOption(settings_file);
    parser.addPositionalArgument(QStringLiteral("file"),
                                 QStringLiteral("HEX file to show instead of the stored one."),
                                 QStringLiteral("[file.hex]"));
    parser.process(app);

    const bool simulated = parser.isSet(simulate);
    if (!simulated && (parser.isSet(sim_flash) || parser.isSet(trace))) {
        std::fprintf(stderr, "pelicoro: --sim-flash and --trace need --simulate\n");
        return 2;
    }
    if (parser.positionalArguments().size() > 1) {
        std::fprintf(stderr, "pelicoro: at most one HEX file\n");
        return 2;
    }

    std::unique_ptr<ui::QtSettingsStore> store =
        parser.isSet(settings_file)
            ? std::make_unique<ui::QtSettingsStore>(parser.value(settings_file))
            : std::make_unique<ui::QtSettingsStore>();

    SystemClock clock;
    std::unique_ptr<PortDriver> driver;
    sim::SimulatedPc* pc = nullptr;
    if (simulated) {
        sim::SimOptions options;
        options.flash_file = parser.value(sim_flash).toStdString();
        options.trace_file = parser.value(trace).toStdString();
        try {
            auto simulator = std::make_unique<sim::SimulatedPc>(clock, options);
            pc = simulator.get();
            driver = std::move(simulator);
        } catch (const std::exception& e) {
            QMessageBox::critical(
                nullptr, QString::fromLatin1(kAppTitle),
                QStringLiteral("模拟器无法启动：\n%1").arg(QString::fromUtf8(e.what())));
            return 1;
        }
    } else {
        // The stored port is the one opened at start-up; another chosen later opens on use.
        // A port that cannot be used does not stop the window: it shows why.
        const QString port = ui::settings::ReadPortAddr(*store);
        driver = std::make_unique<PpdevPortDriver>(PortBase(port.toStdString()));
    }

    int code = 1;
    {
        ui::Form1 window(*driver, clock, *store);
        if (pc != nullptr) {
            window.SetSimulatedBoard(QString::fromLatin1(kPortLpt1.data(), kPortLpt1.size()),
                                     [pc] { pc->ResetChip(); });
        }
        if (!parser.positionalArguments().isEmpty()) {
            window.SetFileOverride(
                QFileInfo(parser.positionalArguments().first()).absoluteFilePath());
        }
        if (window.Load()) {
            window.show();
            code = app.exec();
        }
    }
    if (pc != nullptr && !pc->SaveFlash()) {
        std::fprintf(stderr, "pelicoro: could not save the simulated flash to %s\n",
                     parser.value(sim_flash).toLocal8Bit().constData());
        code = code == 0 ? 1 : code;
    }
    return code;
}
