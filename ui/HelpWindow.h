#pragma once

#include <QByteArray>

#include "ui/InfoWindow.h"

namespace pelicoro::ui {

// The help window: the download adapter's schematic and how to wire it to the chip.
class HelpWindow final : public InfoWindow {
    Q_OBJECT

public:
    static constexpr int kPictureWidth = 562;
    static constexpr int kPictureHeight = 581;

    explicit HelpWindow(QWidget* parent = nullptr);

    // The schematic's drawing, its words in the chosen language.
    static QByteArray SchematicSvg();
};

}  // namespace pelicoro::ui
