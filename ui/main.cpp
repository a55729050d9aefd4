// SPDX-License-Identifier: GPL-2.0-or-later
// pelicoro: the window. Runs on the parallel port through ppdev or on a Linux I2C adapter,
// or with --simulate on the built-in simulated adapters and chip.

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/Clock.h"
#include "console/Text.h"
#include "ports/PortRegistry.h"
#include "ui/Appearance.h"
#include "ui/Form1.h"
#include "ui/SettingsStore.h"

namespace {

// --help and --version only print: they must work on a machine without a display (a console
// login, help2man at build time), where the window system's platform would abort at start.
bool OnlyPrints(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--") == 0)
            return false;
        for (const char* flag : {"-h", "-?", "--help", "--help-all", "-v", "--version"}) {
            if (std::strcmp(arg, flag) == 0)
                return true;
        }
    }
    return false;
}

// SIGTERM and SIGINT close the window as its close button does. A handler may do next to
// nothing, so it only writes the signal into a pipe; the event loop reads it.
int g_signal_pipe[2] = {-1, -1};

extern "C" void OnCloseSignal(int signal) {
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t ignored = write(g_signal_pipe[1], &byte, 1);
    errno = saved;
}

// Returns the notifier that closes the window; null when no signal is caught (both were
// ignored at start, which then stays so, or no pipe could be made).
std::unique_ptr<QSocketNotifier> CloseOnSignals(QWidget& window) {
    if (pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return nullptr;
    bool any = false;
    for (const int signal : {SIGTERM, SIGINT}) {
        struct sigaction before {};
        if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = OnCloseSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        any = sigaction(signal, &action, nullptr) == 0 || any;
    }
    if (!any)
        return nullptr;
    auto notifier = std::make_unique<QSocketNotifier>(g_signal_pipe[0], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, &window, [&window] {
        unsigned char byte = 0;
        while (read(g_signal_pipe[0], &byte, 1) > 0) {
        }
        // During a command the window carries the close out when the command has ended.
        window.close();
    });
    return notifier;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace pelicoro;

    if (OnlyPrints(argc, argv))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(ui::settings::kApplication));
    QCoreApplication::setApplicationVersion(QStringLiteral(PELICORO_VERSION));
    QApplication::setFont(ui::UiFont());
    QApplication::setWindowIcon(ui::AppIcon());

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Writes an Intel HEX file into an ADuC702x through a parallel-port I2C adapter."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption simulate(
        QStringLiteral("simulate"),
        QStringLiteral("Use the simulated adapter and ADuC7026 on LPT1 instead of the port; "
                       "the port list offers a simulated I2C adapter and serial port too."));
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
    const QCommandLineOption lang(
        QStringLiteral("lang"),
        QStringLiteral("Language of the window: zh (Chinese) or en (English); by default the "
                       "locale's: zh_* and C give Chinese, every other locale English."),
        QStringLiteral("zh|en"));
    parser.addOption(lang);
    parser.addPositionalArgument(QStringLiteral("file"),
                                 QStringLiteral("HEX file to show instead of the stored one."),
                                 QStringLiteral("[file.hex]"));
    parser.process(app);

    Language language = LanguageFromEnvironment();
    if (parser.isSet(lang)) {
        const std::optional<Language> chosen = ParseLanguage(parser.value(lang).toStdString());
        if (!chosen) {
            std::fprintf(stderr, "pelicoro: --lang is zh or en, not \"%s\"\n",
                         qPrintable(parser.value(lang)));
            return 2;
        }
        language = *chosen;
    }
    if (const std::string why = UseLanguage(language); !why.empty())
        std::fprintf(stderr, "pelicoro: %s; the texts stay Chinese\n", why.c_str());
    ui::InstallQtTranslations();

    const bool simulated = parser.isSet(simulate);
    if (!simulated && (parser.isSet(sim_flash) || parser.isSet(trace))) {
        std::fprintf(stderr, "pelicoro: --sim-flash and --trace need --simulate\n");
        return 2;
    }
    if (parser.isSet(sim_flash) && parser.value(sim_flash).isEmpty()) {
        std::fprintf(stderr, "pelicoro: --sim-flash needs a file name\n");
        return 2;
    }
    if (parser.isSet(trace) && parser.value(trace).isEmpty()) {
        std::fprintf(stderr, "pelicoro: --trace needs a file name\n");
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
    // The window opens the stored port at start-up and another one when the choice changes
    // kind; it gives its own clock, whose pauses are spent in the event loop.
    PortRequest request;
    request.simulate = simulated;
    request.sim.flash_file = parser.value(sim_flash).toStdString();
    request.sim.trace_file = parser.value(trace).toStdString();
    // The window names the port, its baud rate and its lines; the simulator is ours.
    const auto opener = [&request](const PortRequest& chosen, Clock& link_clock) {
        PortRequest opened = chosen;
        opened.simulate = request.simulate;
        opened.sim = request.sim;
        return OpenPort(opened, link_clock);
    };
    // Simulated, the ports are the simulator's: its I2C adapter and its serial port, each
    // with the chip behind it.
    const auto lister = [simulated] {
        std::vector<PortListing> ports;
        for (PortListing& listing : ListPorts(simulated)) {
            // Only what a port kind opens: the list also shows ports that cannot be chosen.
            if (!CanonicalPort(listing.port))
                continue;
            if (listing.kind == "simulated i2c")
                listing.description = Tr(ui::Form1::kSimulatedAdapterListing);
            else if (listing.kind == "simulated serial")
                listing.description = Tr(ui::Form1::kSimulatedSerialListing);
            ports.push_back(std::move(listing));
        }
        return ports;
    };

    int code = 1;
    std::vector<std::string> problems;
    {
        ui::Form1 window(opener, lister, clock, *store);
        if (simulated) {
            const std::string_view adapter = ParallelPortNamed(kSimulatedAdapterPort)->address;
            // The reset item presses the button of the board behind the opened port.
            window.SetSimulatedBoard(
                QString::fromLatin1(adapter.data(), static_cast<int>(adapter.size())));
        }
        if (!parser.positionalArguments().isEmpty()) {
            window.SetFileOverride(
                QFileInfo(parser.positionalArguments().first()).absoluteFilePath());
        }
        // A simulator that cannot start (a flash image file that could not be saved at the
        // end) is refused at start, with the reason.
        if (window.Load()) {
            window.show();
            const std::unique_ptr<QSocketNotifier> on_signal = CloseOnSignals(window);
            code = app.exec();
        }
        problems = window.FinishPort();
    }
    for (const std::string& problem : problems) {
        std::fprintf(stderr, "pelicoro: %s\n", problem.c_str());
        code = code == 0 ? 1 : code;
    }
    return code;
}
