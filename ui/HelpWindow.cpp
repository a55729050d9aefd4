#include "ui/HelpWindow.h"

#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include "console/Text.h"
#include "ui/Appearance.h"

namespace pelicoro::ui {

namespace {

// The words in the drawing, each the whole text of one of its text elements.
constexpr const char* kSchematicTexts[] = {
    TrNoop("ADuC702x 并口 I²C 下载线原理图"),
    TrNoop("公头"),
    TrNoop("目标板"),
    TrNoop("D7 / D6 置 1 时 Q1 / Q2 导通，把 SCL / SDA 拉低；PE、nACK 读回两线的电平。"),
    TrNoop("Pelicoro 项目 · 并口 I²C 下载线 V1.0"),
};

}  // namespace

QByteArray HelpWindow::SchematicSvg() {
    QFile file(QStringLiteral(":/images/schematic.svg"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray svg = file.readAll();
    for (const char* text : kSchematicTexts) {
        const QByteArray shown = QString::fromUtf8(Tr(text)).toHtmlEscaped().toUtf8();
        svg.replace(">" + QByteArray(text) + "<", ">" + shown + "<");
    }
    return svg;
}

HelpWindow::HelpWindow(QWidget* parent)
    : InfoWindow(parent, QString::fromUtf8(Tr("使用帮助")), AppIcon(), 8430, 9570) {
    setObjectName(QStringLiteral("HelpWindow"));

    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("Picture1"));
    picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Place(picture, 0, 0, 8415, 8775);
    const qreal ratio = devicePixelRatioF();
    QPixmap pixmap(QSize(kPictureWidth, kPictureHeight) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::white);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QSvgRenderer(SchematicSvg()).render(&painter, QRectF(0, 0, kPictureWidth, kPictureHeight));
    painter.end();
    picture->setPixmap(pixmap);

    AddLabel(this, "Label1",
             QString::fromUtf8(
                 Tr("下载线原理图。J1为25针D型公头，D1、D2为5.1V稳压二极管。SCL连至ADuC702x的SCL，"
                    "即P1.0脚，SDA连至ADuC702x的SDA，即P1.1脚。后面括号中的62、61脚是ADuC7026芯片"
                    "的管脚号，其它型号的，请参考数据手册，按照实际的管脚连接。")),
             120, 8880, 8055, 735);
}

}  // namespace pelicoro::ui
