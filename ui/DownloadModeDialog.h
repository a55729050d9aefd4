// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QDialog>
#include <QString>

#include "console/Text.h"
#include "ui/ModeLines.h"

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;

namespace pelicoro::ui {

// Settings ▸ download mode lines: the host lines wired to the chip's RESET and BM, each
// none, one the chosen port has (offered by name) or a GPIO line typed in, with a tick for
// an inverter between line and pin; how download mode is entered; what happens after the
// job. Every change is checked at once: the reason stands under the fields and OK is
// refused while there is one.
class DownloadModeDialog final : public QDialog {
    Q_OBJECT

public:
    static constexpr const char* kTitle = TrNoop("下载模式的线");

    // port: the lines the chosen port has. lines and auto_run: what is set now (the
    // auto-run option is the after choice "run").
    DownloadModeDialog(PortLines port, const ModeLines& lines, bool auto_run,
                       QWidget* parent = nullptr);

    // What the fields say; what OK takes while Reason() is empty. Without a line, before
    // and after are the defaults.
    ModeLines Lines() const;
    // Why OK is refused; empty when the fields can work.
    QString Reason() const { return reason_; }

private:
    struct LineField {
        QComboBox* line = nullptr;
        QCheckBox* inverted = nullptr;
    };
    LineField MakeLineField(const char* name, ChipPin pin);
    // The line a field names (nothing for none), or the reason it names none.
    Parsed<std::optional<PinSpec>> FieldLine(const LineField& field) const;
    bool FieldIsNone(const LineField& field) const;
    // Checks the fields: the reason, OK, and which fields count.
    void Check();

    PortLines port_;
    LineField reset_;
    LineField bm_;
    QComboBox* before_ = nullptr;
    QLineEdit* sequence_ = nullptr;
    QComboBox* after_ = nullptr;
    QLabel* reason_label_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
    QString reason_;
};

}  // namespace pelicoro::ui
