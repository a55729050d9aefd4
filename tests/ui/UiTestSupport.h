// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// Stand-ins for the window's surroundings: a port driver and a settings store that log
// every call into one shared list (so a test sees the order across both), a message box
// that records instead of blocking, and a file dialog that answers as the test says.

#include <QDir>
#include <QLabel>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "console/Console.h"
#include "link/PortDriver.h"
#include "ports/ParallelPorts.h"
#include "ports/PortRegistry.h"
#include "sim/SimulatedPc.h"
#include "support/FakePortDriver.h"
#include "ui/Form1.h"
#include "ui/SettingsStore.h"

namespace pelicoro::test {

using CallLog = QStringList;

inline QString Hex(std::uint32_t v) {
    return QStringLiteral("0x") + QString::number(v, 16).toUpper();
}

// The shared fake port, its calls written into the log. Like a real driver's, its accesses
// fail while it is not started.
class RecordingDriver final : public FakePortDriver {
public:
    explicit RecordingDriver(CallLog& log) {
        reason = "no parallel port at 0x378";
        needs_start = true;
        on_call = [&log](const Call& call) {
            switch (call.kind) {
                case Call::Kind::Initialize:
                    log << QStringLiteral("init");
                    break;
                case Call::Kind::Get:
                    log << QStringLiteral("get %1/%2").arg(Hex(call.port)).arg(call.size);
                    break;
                case Call::Kind::Set:
                    log << QStringLiteral("set %1=%2/%3")
                               .arg(Hex(call.port))
                               .arg(call.value)
                               .arg(call.size);
                    break;
                case Call::Kind::Shutdown:
                    log << QStringLiteral("shutdown");
                    break;
            }
        };
    }
};

// The window's ports over a driver the test keeps: the parallel ports only.
inline ui::PortOpener ParallelPortOn(PortDriver& driver) {
    return [&driver](const PortRequest& request, Clock& clock) {
        return OpenParallelPortOn(driver, request.port, clock);
    };
}

// A port listing with no I2C adapter, whatever the machine has.
inline std::vector<PortListing> NoAdapters() {
    return {{"lpt1", "parallel port at 0x378"},
            {"lpt2", "parallel port at 0x278"},
            {"lpt3", "parallel port at 0x3BC"}};
}

// A settings store in memory.
class RecordingStore final : public ui::SettingsStore {
public:
    explicit RecordingStore(CallLog& log) : log_(log) {}
    QMap<QString, QString> values;

    QString Read(const QString& key, const QString& fallback) override {
        log_ << QStringLiteral("read %1").arg(key);
        return values.value(key, fallback);
    }
    void Write(const QString& key, const QString& value) override {
        log_ << QStringLiteral("write %1=%2").arg(key, value);
        values[key] = value;
    }

private:
    CallLog& log_;
};

struct Message {
    QString text;
    MessageIcon icon;
    QString title;
};

// Makes the window's message boxes record instead of block.
inline void RecordMessages(ui::Form1& window, std::vector<Message>& messages,
                           CallLog* log = nullptr) {
    window.SetMessagePresenter(
        [&messages, log](QWidget*, const QString& text, MessageIcon icon, const QString& title) {
            messages.push_back({text, icon, title});
            if (log != nullptr)
                *log << QStringLiteral("message %1").arg(title);
        });
}

// The window on the simulated adapter and chip (LPT1), in real time, its boxes recorded.
struct SimWindow {
    CallLog log;
    SystemClock clock;
    sim::SimulatedPc pc{clock};
    RecordingStore store{log};
    std::vector<Message> messages;
    std::unique_ptr<ui::Form1> window;

    explicit SimWindow(const QString& file, int auto_verify = 0, int auto_run = 0) {
        store.values = {{"FileDir", file},
                        {"Speed", "10000"},
                        {"AutoVerify", QString::number(auto_verify)},
                        {"AutoRun", QString::number(auto_run)}};
        window = std::make_unique<ui::Form1>(ParallelPortOn(pc), NoAdapters, clock, store);
        RecordMessages(*window, messages);
    }
    template <class T>
    T* Find(const QString& name) const {
        return window->findChild<T*>(name);
    }
    QString StatusLine() const { return Find<QLabel>("Status")->text(); }
};

inline QString TestData(const char* name) {
    return QString::fromUtf8(PELICORO_TEST_DATA_DIR "/") + name;
}

}  // namespace pelicoro::test
