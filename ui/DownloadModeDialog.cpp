// SPDX-License-Identifier: GPL-2.0-or-later
#include "ui/DownloadModeDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/Appearance.h"

namespace pelicoro::ui {

namespace {

QString Text(const std::string& utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<int>(utf8.size()));
}

constexpr const char* kNoLine = TrNoop("无");

// The before choices, in the order listed.
enum BeforeItem { kBeforeDefault, kBeforeManual, kBeforeReset, kBeforeSequence };

}  // namespace

DownloadModeDialog::DownloadModeDialog(PortLines port, const ModeLines& lines, bool auto_run,
                                       QWidget* parent)
    : QDialog(parent), port_(port) {
    setObjectName(QStringLiteral("DownloadModeDialog"));
    setWindowTitle(Text(Tr(kTitle)));
    setWindowIcon(AppIcon());
    setFont(UiFont());

    auto* grid = new QGridLayout;
    auto label = [this, grid](const char* caption, int row) {
        auto* l = new QLabel(Text(Tr(caption)), this);
        grid->addWidget(l, row, 0);
        return l;
    };

    label(TrNoop("RESET 线："), 0);
    reset_ = MakeLineField("Reset", ChipPin::Reset);
    grid->addWidget(reset_.line, 0, 1);
    grid->addWidget(reset_.inverted, 0, 2);
    label(TrNoop("BM 线："), 1);
    bm_ = MakeLineField("Bm", ChipPin::Bm);
    grid->addWidget(bm_.line, 1, 1);
    grid->addWidget(bm_.inverted, 1, 2);

    label(TrNoop("进入下载模式："), 2);
    before_ = new QComboBox(this);
    before_->setObjectName(QStringLiteral("Before"));
    before_->addItem(Text(Tr("自动（有 RESET 线时复位，否则手动）")), kBeforeDefault);
    before_->addItem(Text(Tr("手动（按住 BM 键，再按复位键）")), kBeforeManual);
    before_->addItem(Text(Tr("复位（由 RESET 和 BM 线）")), kBeforeReset);
    before_->addItem(Text(Tr("自定义序列")), kBeforeSequence);
    grid->addWidget(before_, 2, 1, 1, 2);
    sequence_ = new QLineEdit(this);
    sequence_->setObjectName(QStringLiteral("BeforeSequence"));
    sequence_->setPlaceholderText(QStringLiteral("bm=0,reset=0,10ms,reset=1,50ms"));
    sequence_->setToolTip(Text(Tr("芯片引脚的电平（0 为低，1 为高）和等待时间，用逗号分开")));
    grid->addWidget(sequence_, 3, 1, 1, 2);

    label(TrNoop("下载之后："), 4);
    after_ = new QComboBox(this);
    after_->setObjectName(QStringLiteral("After"));
    after_->addItem(Text(Tr("运行程序（同“下载后自动运行”）")), int(AfterMode::Run));
    after_->addItem(Text(Tr("复位芯片，程序从头开始")), int(AfterMode::Reset));
    after_->addItem(Text(Tr("让芯片保持复位")), int(AfterMode::Hold));
    after_->addItem(Text(Tr("不动，下载程序继续等待")), int(AfterMode::None));
    grid->addWidget(after_, 4, 1, 1, 2);
    grid->setColumnStretch(1, 1);

    auto* hint = new QLabel(
        Text(Tr("芯片的引脚为低时算作有效。没有选择线时，下载照旧：由人按住 BM 键并按复位键。")),
        this);
    hint->setObjectName(QStringLiteral("Hint"));
    hint->setWordWrap(true);

    reason_label_ = new QLabel(this);
    reason_label_->setObjectName(QStringLiteral("Reason"));
    reason_label_->setWordWrap(true);
    QPalette warning = reason_label_->palette();
    warning.setColor(QPalette::WindowText, QColor(0xB0, 0x00, 0x00));
    reason_label_->setPalette(warning);

    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons_->setObjectName(QStringLiteral("Buttons"));
    connect(buttons_, &QDialogButtonBox::accepted, this, [this] {
        // Enter in a field reaches here too: OK stays refused while a reason stands.
        if (reason_.isEmpty())
            accept();
    });
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(hint);
    layout->addWidget(reason_label_);
    layout->addWidget(buttons_);

    // What is set now.
    auto show_line = [](LineField& field, const std::optional<PinSpec>& line) {
        if (!line)
            return;
        PinSpec plain = *line;
        plain.inverted = false;
        field.line->setCurrentText(Text(plain.Text()));
        field.inverted->setChecked(line->inverted);
    };
    show_line(reset_, lines.reset);
    show_line(bm_, lines.bm);
    if (lines.before) {
        switch (lines.before->mode) {
            case BeforeMode::Manual:
                before_->setCurrentIndex(kBeforeManual);
                break;
            case BeforeMode::Reset:
                before_->setCurrentIndex(kBeforeReset);
                break;
            case BeforeMode::Custom:
                before_->setCurrentIndex(kBeforeSequence);
                sequence_->setText(Text(SequenceText(lines.before->custom)));
                break;
        }
    }
    AfterMode after = lines.Any() ? lines.after : AfterMode::None;
    if (auto_run)
        after = AfterMode::Run;
    else if (after == AfterMode::Run)
        after = AfterMode::None;
    after_->setCurrentIndex(after_->findData(int(after)));

    for (const LineField* field : {&reset_, &bm_}) {
        connect(field->line, &QComboBox::currentTextChanged, this, &DownloadModeDialog::Check);
        connect(field->inverted, &QCheckBox::toggled, this, &DownloadModeDialog::Check);
    }
    connect(before_, &QComboBox::currentIndexChanged, this, &DownloadModeDialog::Check);
    connect(sequence_, &QLineEdit::textChanged, this, &DownloadModeDialog::Check);
    connect(after_, &QComboBox::currentIndexChanged, this, &DownloadModeDialog::Check);
    Check();
    // Wide enough for the longest reason on two lines.
    resize(std::max(sizeHint().width(), Px(7200)), sizeHint().height());
}

DownloadModeDialog::LineField DownloadModeDialog::MakeLineField(const char* name, ChipPin pin) {
    LineField field;
    field.line = new QComboBox(this);
    field.line->setObjectName(QString::fromLatin1(name) + QStringLiteral("Line"));
    // Editable for a GPIO line; typing does not add it to the list.
    field.line->setEditable(true);
    field.line->setInsertPolicy(QComboBox::NoInsert);
    field.line->addItem(Text(Tr(kNoLine)));
    field.line->addItems(OfferedLines(port_));
    field.line->setToolTip(
        Text(Tr("接到芯片 %1 引脚的主机线；也可以输入 GPIO 线：gpiochipN:OFFSET 或线的名字",
                {ChipPinName(pin)})));
    field.inverted = new QCheckBox(Text(Tr("反相（~）")), this);
    field.inverted->setObjectName(QString::fromLatin1(name) + QStringLiteral("Inverted"));
    field.inverted->setToolTip(Text(Tr("主机的线和芯片的引脚之间有一个反相器")));
    return field;
}

bool DownloadModeDialog::FieldIsNone(const LineField& field) const {
    const QString text = field.line->currentText().trimmed();
    return text.isEmpty() || text == Text(Tr(kNoLine));
}

Parsed<std::optional<PinSpec>> DownloadModeDialog::FieldLine(const LineField& field) const {
    using Result = Parsed<std::optional<PinSpec>>;
    if (FieldIsNone(field))
        return Result::Ok(std::nullopt);
    const QString text = (field.inverted->isChecked() ? QStringLiteral("~") : QString()) +
                         field.line->currentText().trimmed();
    Parsed<PinSpec> line = ParsePinSpec(text.toStdString());
    if (!line)
        return Result::Fail(line.reason);
    return Result::Ok(line.value);
}

ModeLines DownloadModeDialog::Lines() const {
    ModeLines lines;
    if (auto reset = FieldLine(reset_))
        lines.reset = *reset.value;
    if (auto bm = FieldLine(bm_))
        lines.bm = *bm.value;
    if (!lines.Any())
        return lines;
    switch (before_->currentData().toInt()) {
        case kBeforeManual:
            lines.before = Before{BeforeMode::Manual, {}};
            break;
        case kBeforeReset:
            lines.before = Before{BeforeMode::Reset, {}};
            break;
        case kBeforeSequence:
            if (Parsed<Sequence> steps = ParseSequence(sequence_->text().toStdString()))
                lines.before = Before{BeforeMode::Custom, *steps.value};
            break;
        default:
            break;
    }
    lines.after = static_cast<AfterMode>(after_->currentData().toInt());
    return lines;
}

void DownloadModeDialog::Check() {
    std::string why;
    for (const LineField* field : {&reset_, &bm_}) {
        field->inverted->setEnabled(!FieldIsNone(*field));
        if (Parsed<std::optional<PinSpec>> line = FieldLine(*field); !line && why.empty())
            why = line.reason;
    }
    // Before and after do nothing without a line.
    const bool any = !FieldIsNone(reset_) || !FieldIsNone(bm_);
    before_->setEnabled(any);
    after_->setEnabled(any);
    const bool sequence = before_->currentData().toInt() == kBeforeSequence;
    sequence_->setEnabled(any && sequence);
    if (why.empty() && any && sequence) {
        if (Parsed<Sequence> steps = ParseSequence(sequence_->text().toStdString()); !steps)
            why = steps.reason;
    }
    if (why.empty())
        why = CheckModeLines(Lines(), port_);
    reason_ = Text(why);
    reason_label_->setText(reason_);
    reason_label_->setVisible(!reason_.isEmpty());
    buttons_->button(QDialogButtonBox::Ok)->setEnabled(reason_.isEmpty());
}

}  // namespace pelicoro::ui
